/*
 * DoModal does not return until the dialog closes, so the test's script and the answers to message
 * boxes run from timers that fire inside the modal event loop. RunModal starts its timers before
 * it enters that loop, and its result is whatever ended the dialog.
 */
#include "support/dialog_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace testing_support {

MessageBoxAnswerer::MessageBoxAnswerer() : timer_(new QTimer) {
  QObject::connect(timer_, &QTimer::timeout, [this]() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // Recorded before the click, which closes the box.
    shown_.push_back({box->windowTitle(), box->text(), static_cast<int>(box->icon()), box->width()});
    box->button(QMessageBox::Ok)->click();
  });
  timer_->start(5);
}

MessageBoxAnswerer::~MessageBoxAnswerer() { delete timer_; }

intptr_t RunModal(CDialog& dlg, const std::function<void(QDialog*)>& script) {
  bool ran = false;
  QTimer starter;
  starter.setInterval(5);
  QObject::connect(&starter, &QTimer::timeout, [&]() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // Message boxes are passed over here, as MessageBoxAnswerer deals with them.
    if (ran || !dialog || qobject_cast<QMessageBox*>(dialog) || !dialog->isVisible()) return;
    // Set before the wait below, which runs events and could otherwise enter this handler again.
    ran = true;
    starter.stop();
    if (!QTest::qWaitForWindowActive(dialog)) ADD_FAILURE() << "the dialog never became active";
    script(dialog);
    // The script may have closed the dialog itself.
    if (QApplication::activeModalWidget() == dialog) dlg.EndDialog(IDCANCEL);
  });
  starter.start();

  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&]() {
    ADD_FAILURE() << "dialog test did not finish within 60 s";
    // Ends nested dialogs from the innermost outwards; a modal widget that is no QDialog stops the
    // loop, which would otherwise spin forever.
    while (QWidget* modal = QApplication::activeModalWidget()) {
      if (auto* d = qobject_cast<QDialog*>(modal)) d->done(IDCANCEL); else break;
    }
  });
  watchdog.start(60000);
  const intptr_t result = dlg.DoModal();
  EXPECT_TRUE(ran) << "the dialog was never shown";
  return result;
}

void Settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace testing_support
