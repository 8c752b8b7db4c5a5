// quorvel-board: the simulated board on screen. Programs on the simulated
// board's library (the console, quorvel) use this panel as their board while
// it runs.
#include <QApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include "board_sim/hosted_board.h"
#include "board_panel/board_commands.h"
#include "board_panel/panel_server.h"
#include "board_panel/panel_window.h"
#include "board_sim/sim_settings.h"

int main(int argc, char** argv) {
  if (const auto status = board_panel::RunBoardCommand(argc, argv)) return *status;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quorvel-board"));
  QApplication::setOrganizationName(QStringLiteral("quorvel"));
  board_sim::HostedBoard board(board_panel::BoardInstance(argc, argv));
  // The same variables prepare the panel's board as they do the library's.
  const auto settings = board_sim::ReadSimSettings([](const char* name) { return std::getenv(name); });
  for (const auto& problem : settings.problems) std::fprintf(stderr, "quorvel-board: %s\n", problem.c_str());
  board.UpdateModel([&](board_sim::BoardModel& model) { board_sim::ApplyOutsideWorld(settings, model); });
  board.SetDelayMs(static_cast<int>(settings.replyDelayMs));
  board.SetSilent(settings.silent);
  board.SetPlugged(!settings.unplugged);
  board_panel::PanelWindow window(board);
  // The board answers programs on a thread of its own, so that drawing the
  // window never holds up a reply.
  QThread serverThread;
  auto* server = new board_panel::PanelServer(board);
  server->moveToThread(&serverThread);
  serverThread.start();
  QString why;
  bool listening = false;
  QMetaObject::invokeMethod(server, [&] { listening = server->Listen(why); }, Qt::BlockingQueuedConnection);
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
