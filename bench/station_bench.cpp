// The station's window on a simulated rack of eight boards answering in
// 1 ms, in its own process (offscreen): from the scanner's Enter to the
// board's first frame (the USB library's trace), how soon the window answers
// a key and how often a tile redraws while all eight fixtures test, and the
// window's memory over many units.
// Usage: station_bench UNITS SECONDS  (the environment names the simulated
// board's library: LD_LIBRARY_PATH)
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "station_window/board_runner.h"
#include "station_window/station_window.h"

namespace sw = station_window;

namespace {

double MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The monotonic time of the first write in the trace after `after` ms.
double FirstWriteAfter(const std::string& trace, double after) {
  for (int tries = 0; tries < 2000; ++tries) {
    std::ifstream file(trace);
    for (std::string line; std::getline(file, line);) {
      if (line.find(" write ") == std::string::npos && line.find("write") == std::string::npos) continue;
      const double at = std::atof(line.c_str());
      if (at >= after) return at;
    }
    QTest::qWait(1);
  }
  return -1;
}

void Wait(const std::function<bool()>& done, int limitMs = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limitMs) QTest::qWait(1);
}

void Scan(QLineEdit* field, const QString& serial) {
  QTest::keyClicks(field, serial);
  QTest::keyClick(field, Qt::Key_Return);
}

sw::StationSetup Setup(const std::string& script) {
  sw::StationSetup setup;
  setup.script = script;
  setup.station = "bench";
  setup.results = "none";
  return setup;
}

}  // namespace

int main(int argc, char** argv) {
  const int units = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  const bench::Scratch scratch("station-bench");
  const std::string trace = scratch.path() + "/trace.log";
  setenv("MPUSBAPI_TRACE", trace.c_str(), 1);
  setenv("QUORVEL_SIM_PANEL", "0", 1);
  setenv("QUORVEL_SIM_BOARDS", "8", 1);
  setenv("QUORVEL_SIM_REPLY_DELAY_MS", "1", 1);
  QApplication app(argc, argv);

  // A short program for the first frame and the memory; a long one to keep
  // eight fixtures busy.
  const std::string shortProgram = scratch.path() + "/short.qvs", longProgram = scratch.path() + "/long.qvs";
  std::ofstream(shortProgram) << "in C --expect FF\nin B --expect FF\n";
  {
    std::ofstream program(longProgram);
    for (int i = 0; i < 5000; ++i) program << "in C --expect FF\n";
  }

  {
    sw::RunnerSetup runner = sw::MakeBoardRunner(Setup(shortProgram));
    if (!runner.runner) {
      std::fprintf(stderr, "station_bench: %s\n", runner.error.c_str());
      return 1;
    }
    sw::StationWindow window(*runner.runner, sw::SerialDoor("U[0-9]+"), "bench");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("serial"));
    std::vector<double> firstFrame;
    const int rounds = std::min(units, 50);
    for (int i = 0; i < rounds; ++i) {
      QTest::keyClicks(field, QStringLiteral("U%1").arg(i));
      const double enter = MonotonicMs();
      QTest::keyClick(field, Qt::Key_Return);
      const double frame = FirstWriteAfter(trace, enter);
      if (frame >= 0) firstFrame.push_back(frame - enter);
      Wait([&] { return window.model().Testing() == 0; });
    }
    std::printf("scanner's Enter to the board's first frame: median %.1f ms, worst %.1f ms (%zu units; goal 50 ms)\n",
                bench::Median(firstFrame), *std::max_element(firstFrame.begin(), firstFrame.end()),
                firstFrame.size());

    // Memory over many units, the eight fixtures kept busy in turn.
    unsetenv("MPUSBAPI_TRACE");
    long afterWarmUp = 0;
    int given = 0;
    while (given < units) {
      if (window.model().Testing() < 8) {
        Scan(field, QStringLiteral("M%1").arg(given));
        ++given;
        if (given == std::min(100, units)) afterWarmUp = ResidentKiB();
      } else {
        QTest::qWait(1);
      }
    }
    Wait([&] { return window.model().Testing() == 0; });
    std::printf("resident memory: %ld KiB after %d units, %ld KiB after %d (%+ld KiB)\n", afterWarmUp,
                std::min(100, units), ResidentKiB(), units, ResidentKiB() - afterWarmUp);
  }

  {
    sw::RunnerSetup runner = sw::MakeBoardRunner(Setup(longProgram));
    sw::StationWindow window(*runner.runner, sw::SerialDoor(), "bench");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("serial"));
    for (int i = 0; i < 8; ++i) Scan(field, QStringLiteral("L%1").arg(i));
    // A tile's repaints, and the time a key takes to be answered.
    auto* tile = window.findChild<QWidget*>(QStringLiteral("tile1"));
    struct PaintCounter : QObject {
      int paints = 0;
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
      }
    } counter;
    tile->findChild<QWidget*>(QStringLiteral("step"))->installEventFilter(&counter);
    // Redraws with nothing but the runs going on, then keys among them.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000 && window.model().Testing() == 8) QTest::qWait(5);
    const double redraws = counter.paints / (static_cast<double>(clock.elapsed()) / 1000.0);
    std::vector<double> answers;
    clock.restart();
    while (clock.elapsed() < seconds * 1000 && window.model().Testing() == 8) {
      // Through the event queue, as a key from the window system comes: the
      // time until the window has taken it and is free again.
      const double pressed = MonotonicMs();
      double answered = -1;
      QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier, "1"));
      QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyRelease, Qt::Key_1, Qt::ControlModifier, "1"));
      QTimer::singleShot(0, &window, [&answered] { answered = MonotonicMs(); });
      Wait([&answered] { return answered >= 0; });
      answers.push_back(answered - pressed);
      QTest::qWait(20);
    }
    if (answers.empty()) {
      std::fprintf(stderr, "station_bench: the fixtures ended before the keys were timed\n");
      return 1;
    }
    std::printf("while 8 fixtures test: a key answered in median %.2f ms, worst %.2f ms (goal 50 ms); "
                "a tile's step redrawn %.0f times a second (goal 20)\n",
                bench::Median(answers), *std::max_element(answers.begin(), answers.end()), redraws);
    window.AbortAll();
    Wait([&] { return window.model().Testing() == 0; });
  }
  return 0;
}
