// Linked into a copy of the console: once the console's dialog shows, sends
// one command (so the board link is open) and presses Escape. What the
// board link then does at exit is what the test reads from the substitute's
// log file.
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

void InstallProbe() {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer]() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog->objectName() != QLatin1String("dialog102") || !dialog->isVisible()) return;
    timer->stop();
    dialog->findChild<QPushButton*>(QStringLiteral("IDC_OUTPUT_B"))->click();
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  timer->start(10);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
