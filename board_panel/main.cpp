// quorvel-board: the simulated board on screen. Programs on the simulated
// board's library (the console, quorvel) use this panel as their board while
// it runs.
#include <QApplication>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board_sim/hosted_board.h"
#include "board_panel/board_commands.h"
#include "board_panel/panel_server.h"
#include "board_panel/panel_window.h"
#include "quit_signals/quit_signals.h"
#include "test_record/ending_signals.h"
#include "board_sim/sim_settings.h"
#include "platform/display.h"

namespace {

constexpr const char* kUsageLines =
    "Usage: quorvel-board [--instance K]\n"
    "       quorvel-board --headless [--instance K]\n"
    "       quorvel-board [--instance K] set input A=C3 | adc 3=512 | plug on|off | loopback on|off |\n"
    "                                        fault LIST | fault none\n"
    "       quorvel-board [--instance K] state [--format text|json]\n"
    "       quorvel-board --power-cycle [--instance K]\n"
    "       quorvel-board --help | --version\n"
    "The simulated Quorvel board on screen. While it runs, every program on the simulated board's\n"
    "libmpusbapi.so (quorveltest-sim, quorvel --sim) uses it as its board, one at a time.\n"
    "The board is prepared from the QUORVEL_SIM_* variables, as the simulated library is.\n"
    "SIGTERM, SIGINT and SIGHUP end it as closing its window does.\n"
    "\n"
    "      --instance K   be board K of a rack (QUORVEL_SIM_BOARDS), on a socket of its own\n"
    "      --headless     serve the board with no window and no display; the first line says where\n"
    "      --power-cycle  put the simulated board back to its power-on state, without a window\n"
    "  -platform, -display, -style   Qt's own, for the window\n"
    "  set, state         drive and read the running panel or headless board (exit 3: none runs)\n"
    "  fault LIST         {faults}\n"
    "  -h, --help         show this text and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "See quorvel-board(1).\n";

// The usage lines with the faults a list can name.
std::string Usage() {
  std::string usage = kUsageLines;
  const std::string placeholder = "{faults}";
  usage.replace(usage.find(placeholder), placeholder.size(), board_sim::FaultSyntaxList());
  return usage;
}

// --help and --version are answered before any window is thought of, so
// that they work without a display. nullopt: go on.
std::optional<int> AnswerInformationOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quorvel-board %s\n", QUORVEL_VERSION);
      return 0;
    }
  }
  return std::nullopt;
}

// What quorvel-board's command line may hold besides --help and --version.
struct OptionRow {
  const char* name;
  bool takesValue;
  bool windowOnly;  // Qt's own, for the window: meaningless elsewhere
};
constexpr OptionRow kOptions[] = {
    {"--instance", true, false},   {"--format", true, false},   {"--headless", false, false},
    {"--power-cycle", false, false}, {"-platform", true, true}, {"-display", true, true},
    {"-style", true, true},
};

// Refuses a command line that is not one of the usage lines, before anything
// else is done with it: a typo ("stat", "--bogus") would otherwise open a
// window, or without a display say there is none, as if the person had asked
// for the panel. Empty when the arguments are sound; else why not.
std::string MisusedArguments(int argc, char** argv) {
  std::vector<std::string> words;
  bool headless = false, powerCycle = false, format = false, windowOption = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!words.empty() && words.front() == "set" && arg.rfind("--", 0) != 0) {
      words.push_back(arg);  // set checks its own words
      continue;
    }
    const OptionRow* row = nullptr;
    for (const auto& option : kOptions) {
      if (arg == option.name) row = &option;
    }
    if (row) {
      if (row->takesValue && i + 1 >= argc) return arg + " needs a value";
      if (row->takesValue) ++i;
      headless |= arg == "--headless";
      powerCycle |= arg == "--power-cycle";
      format |= arg == "--format";
      windowOption |= row->windowOnly;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return "unknown option '" + arg + "'";
    if (words.empty() && arg != "set" && arg != "state") {
      return "unknown word '" + arg + "' (the words are set and state)";
    }
    words.push_back(arg);
  }
  const int uses = (headless ? 1 : 0) + (powerCycle ? 1 : 0) + (words.empty() ? 0 : 1);
  if (uses > 1) return "--headless, --power-cycle, set and state go one at a time";
  if (words.size() > 1 && words.front() == "state") return "state takes no words but --format text|json";
  if (format && (words.empty() || words.front() != "state")) return "--format goes with state";
  if (windowOption && uses > 0) return "-platform, -display and -style are for the window only";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = AnswerInformationOptions(argc, argv)) return *status;
  if (const std::string why = MisusedArguments(argc, argv); !why.empty()) {
    // The usage lines alone; --help has the rest.
    const std::string usage = Usage();
    std::fprintf(stderr, "quorvel-board: %s\n%sSee quorvel-board --help.\n", why.c_str(),
                 usage.substr(0, usage.find("The simulated")).c_str());
    return 2;
  }
  if (const auto status = board_panel::RunBoardCommand(argc, argv)) return *status;
  if (const std::string missing = platform::MissingDisplay(argc, argv); !missing.empty()) {
    std::fprintf(stderr,
                 "quorvel-board: %s; start it in a desktop session, or run quorvel-board --headless for the "
                 "board without a window\n",
                 missing.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quorvel-board"));
  QApplication::setOrganizationName(QStringLiteral("quorvel"));
  board_sim::HostedBoard board(board_panel::BoardInstance(argc, argv));
  // The same variables prepare the panel's board as they do the library's.
  const auto settings = board_sim::ReadSimSettings([](const char* name) { return std::getenv(name); });
  for (const auto& problem : settings.problems) std::fprintf(stderr, "quorvel-board: %s\n", problem.c_str());
  board_panel::PanelWindow window(board);
  // Asked to end from outside: end as closing the window does (its place
  // saved, then the socket removed at the end).
  quit_signals::QuitSignals quitSignals({SIGTERM, SIGINT, SIGHUP}, [&window](int number) {
    std::fprintf(stderr, "quorvel-board: %s received; ending\n", test_record::SignalName(number).c_str());
    window.close();
    QApplication::quit();
  });
  // The board answers programs on a thread of its own, so that drawing the
  // window never holds up a reply.
  QThread serverThread;
  auto* server = new board_panel::PanelServer(board);
  server->moveToThread(&serverThread);
  serverThread.start();
  QString why;
  bool listening = false;
  // The kept board first, then what the environment prepares on it.
  QMetaObject::invokeMethod(
      server, [&] { listening = server->Listen(why, [&] { board_sim::PrepareBoard(settings, board); }); },
      Qt::BlockingQueuedConnection);
  if (!listening) {
    std::fprintf(stderr, "quorvel-board: %s\n", why.toLocal8Bit().constData());
    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 1;
  }
  board.Note("listening on " + server->SocketPath().toStdString(), server->NowUs());
  std::fprintf(stderr, "quorvel-board: listening on %s\n", server->SocketPath().toLocal8Bit().constData());
  window.show();
  const int status = QApplication::exec();
  // Closing the panel is an unplug for the program that holds the board.
  QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
  serverThread.quit();
  serverThread.wait();
  return status;
}
