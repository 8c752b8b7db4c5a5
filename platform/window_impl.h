// The Qt side of a running dialog. Private to the platform layer.
#pragma once

#include <QDialog>
#include <QPointer>

#include <map>
#include <memory>
#include <vector>

#include "platform/cdialog.h"
#include "platform/resource_types.h"

class QPaintEvent;
class QPainter;

namespace platform {

class DialogHost;

class WindowImpl {
 public:
  WindowImpl(CDialog* owner, const DialogTemplate& tmpl, QWidget* parent);
  ~WindowImpl();

  CDialog* Owner() const { return owner_; }
  DialogHost* Host() const { return host_; }
  const DialogTemplate& Template() const { return tmpl_; }
  CWnd* Control(int id) const;
  QWidget* Widget(int id) const;
  ControlKind Kind(int id) const;
  // The radio buttons of the group that starts at firstId, in creation order.
  std::vector<CButton*> RadioGroup(int firstId) const;
  void FocusAndSelect(int id);
  CMenu& SystemMenu() { return systemMenu_; }
  bool HasSystemMenu() const { return (tmpl_.style & kSystemMenu) != 0; }
  void ShowSystemMenu(const QPoint& globalPos);
  QWidget* FirstTabStop() const;

  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  QPaintEvent* currentPaint = nullptr;  // set while WM_PAINT is dispatched
  QPainter* activePainter = nullptr;

 private:
  void BuildControls();
  void FillStandardSystemMenu();

  CDialog* owner_;
  const DialogTemplate& tmpl_;
  DialogHost* host_;
  CMenu systemMenu_;
  struct Entry {
    const ControlTemplate* tmpl;
    QWidget* widget;
    std::unique_ptr<CWnd> wnd;
  };
  std::vector<Entry> controls_;  // creation order
};

class DialogHost : public QDialog {
 public:
  DialogHost(WindowImpl* impl, QWidget* parent);
  void reject() override;
  void accept() override;
  void DefaultPaint(QPaintEvent* event) { QDialog::paintEvent(event); }
  void ShowSystemMenuAtTitle();
  QPointer<QWidget> initialFocus;  // given the focus when first shown

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  WindowImpl* impl_;
  bool focusGiven_ = false;
};

// Control widgets carry the code page bytes they were last given, so a text
// copied into a control and back unedited comes back byte for byte.
void SetControlBytes(QWidget* widget, const CString& bytes);
CString ControlBytes(const QWidget* widget);

// The font a template asks for, or an installed Japanese gothic in its place.
QFont ResolveDialogFont(const char* name, int pointSize);

}  // namespace platform
