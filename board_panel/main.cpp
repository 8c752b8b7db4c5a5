// quorvel-board: the simulated board on screen. Programs on the simulated
// board's library (the console, quorvel) use this panel as their board while
// it runs.
#include <QApplication>

#include <cstdio>

#include "board_panel/panel_board.h"
#include "board_panel/panel_server.h"
#include "board_panel/panel_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quorvel-board"));
  QApplication::setOrganizationName(QStringLiteral("quorvel"));
  board_panel::PanelBoard board;
  board_panel::PanelServer server(board);
  board_panel::PanelWindow window(board);
  QString why;
  if (!server.Listen(why)) {
    std::fprintf(stderr, "quorvel-board: %s\n", why.toLocal8Bit().constData());
    return 1;
  }
  board.Note("listening on " + server.SocketPath().toStdString(), server.NowMs());
  window.show();
  return QApplication::exec();
}
