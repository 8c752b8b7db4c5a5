// quorvel-station: the operator's window of a test station. One tile per
// fixture; a scanned serial starts that fixture's test program.
#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display.h"
#include "station_window/board_runner.h"
#include "station_window/simulated_board.h"
#include "station_window/station_setup.h"
#include "station_window/station_texts.h"
#include "station_window/station_window.h"
#include "quit_signals/quit_signals.h"
#include "test_record/ending_signals.h"
#include "test_record/outcome.h"

namespace {

// Japanese when the locale says so (LANG=ja_JP.UTF-8), English otherwise:
// the window's words and Qt's own (the buttons of its message boxes).
void Translate(QApplication& app, QTranslator& own, QTranslator& qt) {
  const QLocale locale = QLocale::system();
  if (locale.language() != QLocale::Japanese) return;
  if (own.load(QStringLiteral(":/i18n/quorvel-station_ja.qm"))) app.installTranslator(&own);
  if (qt.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    app.installTranslator(&qt);
  }
  // Fonts without Japanese glyphs are passed over for ones that have them.
  QFont font = app.font();
  font.setFamilies({font.family(), QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"),
                    QStringLiteral("VL PGothic")});
  app.setFont(font);
}

// A set-up that cannot be used: one line on standard error, the same in the
// window, and the exit status.
int Refuse(const std::string& why, int status) {
  std::fprintf(stderr, "quorvel-station: %s\n", why.c_str());
  QMessageBox box(QMessageBox::Critical, station_window::texts::SetupErrorTitle(),
                  station_window::texts::SetupError(QString::fromStdString(why)), QMessageBox::Ok);
  box.setAccessibleName(station_window::texts::SetupErrorTitle());
  box.exec();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version need no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(station_window::Usage().c_str(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quorvel-station %s\n", QUORVEL_VERSION);
      return 0;
    }
  }
  // Without a display Qt would abort; an operator's window is told so.
  if (const std::string missing = platform::MissingDisplay(argc, argv); !missing.empty()) {
    std::fprintf(stderr, "quorvel-station: %s; start it in the station's desktop session\n", missing.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quorvel-station"));
  QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
  QTranslator own, qt;
  Translate(app, own, qt);

  // Qt took its own options (-platform, -display) out of the arguments.
  QStringList words = QApplication::arguments();
  std::vector<std::string> arguments;
  for (qsizetype i = 1; i < words.size(); ++i) arguments.push_back(words[i].toStdString());
  const station_window::SetupReading reading = station_window::ReadSetup(arguments);
  if (!reading.setup) return Refuse(reading.error, test_record::Facts(test_record::Outcome::Usage).exitStatus);
  const station_window::StationSetup& setup = *reading.setup;
  if (setup.simulated) {
    if (const std::string why = station_window::UseSimulatedBoard(argv); !why.empty()) {
      return Refuse(why, test_record::Facts(test_record::Outcome::CannotOpen).exitStatus);
    }
  }

  station_window::RunnerSetup runner = station_window::MakeBoardRunner(setup);
  if (!runner.runner) return Refuse(runner.error, runner.exitStatus);
  station_window::StationWindow window(*runner.runner, station_window::SerialDoor(setup.serialPattern),
                                       QString::fromStdString(setup.station));
  // Within the screen, frame included, on a 1024 x 768 one.
  const QRect room = window.screen()->availableGeometry();
  window.resize(std::min(1000, room.width() - 24), std::min(700, room.height() - 48));
  // A signal that ends a session (a closed terminal, `systemctl stop`,
  // Ctrl-C) ends the station as the tool ends a run: every fixture aborted,
  // its board put back and its run recorded, then exit 128 + the signal.
  // A reader of standard error that goes away must not end it mid-test.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<int> ending;
  for (const test_record::EndingSignal& row : test_record::kEndingSignals) ending.push_back(row.number);
  quit_signals::QuitSignals endingSignals(ending, [&window](int number) {
    std::fprintf(stderr, "quorvel-station: %s received; aborting the runs and ending\n",
                 test_record::SignalName(number).c_str());
    window.EndBy(number);
  });
  window.show();
  const int status = app.exec();
  return window.endingSignal() ? test_record::InterruptedExit(window.endingSignal()) : status;
}
