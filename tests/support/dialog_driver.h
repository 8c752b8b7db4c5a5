// Runs a real modal dialog headless and lets a test act inside it.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

#include "platform/cdialog.h"

namespace testing_support {

struct ShownMessageBox {
  QString title;
  QString text;
  int icon;  // QMessageBox::Icon
  int width;
};

// Answers every message box that opens (with OK) and remembers it.
class MessageBoxAnswerer {
 public:
  MessageBoxAnswerer();
  ~MessageBoxAnswerer();
  const std::vector<ShownMessageBox>& Shown() const { return shown_; }
  void Clear() { shown_.clear(); }

 private:
  std::vector<ShownMessageBox> shown_;
  class QTimer* timer_;
};

// Runs dlg.DoModal(); once the dialog is shown and active, calls script
// with its window. A dialog the script leaves open is ended with Cancel.
// A watchdog fails the test and ends the dialog if the script hangs.
intptr_t RunModal(CDialog& dlg, const std::function<void(QDialog*)>& script);

// The control widget of a dialog by its symbolic name (for example "IDC_DIR_A").
template <class W>
W* Find(QDialog* dialog, const char* name) {
  return dialog->findChild<W*>(QString::fromUtf8(name));
}

// Lets queued events run (for delayed clicks such as Enter on a default button).
void Settle(int milliseconds = 50);

}  // namespace testing_support
