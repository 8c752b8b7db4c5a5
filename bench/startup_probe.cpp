// Linked into the programs the start-up benchmark launches: when the first
// dialog window has painted, prints the monotonic clock in nanoseconds and
// ends the process at once, so its peak memory is the memory to that point.
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>

#include <cstdio>

namespace {

class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<QDialog*>(watched)) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
      std::fflush(stdout);
      _exit(0);
    }
    return false;
  }
};

void InstallProbe() { qApp->installEventFilter(new FirstPaint); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
