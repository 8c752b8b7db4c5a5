#include "board_panel/headless.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "board_panel/panel_server.h"
#include "quit_signals/quit_signals.h"
#include "board_sim/hosted_board.h"
#include "board_sim/sim_settings.h"

namespace board_panel {

int RunHeadless(int argc, char** argv, std::uint32_t instance) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("quorvel-board"));
  // Asked to end from outside: the server goes, and its socket with it.
  quit_signals::QuitSignals quitSignals({SIGTERM, SIGINT, SIGHUP}, [](int) { QCoreApplication::quit(); });
  board_sim::HostedBoard board(instance);
  const auto settings = board_sim::ReadSimSettings([](const char* name) { return std::getenv(name); });
  for (const auto& problem : settings.problems) std::fprintf(stderr, "quorvel-board: %s\n", problem.c_str());
  QString why;
  int status = 0;
  {
    PanelServer server(board);
    // The kept board first, then what the environment prepares on it.
    if (!server.Listen(why, [&] { board_sim::PrepareBoard(settings, board); })) {
      std::fprintf(stderr, "quorvel-board: %s\n", why.toLocal8Bit().constData());
      return 1;
    }
    std::printf("quorvel-board: board %u listening on %s\n", instance, server.SocketPath().toLocal8Bit().constData());
    std::fflush(stdout);
    status = QCoreApplication::exec();
  }  // the server keeps the board's state, removes its socket and lets the board go
  return status;
}

}  // namespace board_panel
