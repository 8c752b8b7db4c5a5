// The board panel's server as any client could drive it, over a socket
// pair: bytes in any pieces, answers read or left unread, the peer shutting
// its side or vanishing at any point. The server never crashes, and a
// client that is gone is gone from the board (it holds nothing afterwards).
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "board_panel/panel_server.h"
#include "board_sim/hosted_board.h"

namespace {

struct World {
  int argc = 1;
  char name[8] = "fuzz";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  board_sim::HostedBoard board;
  board_panel::PanelServer server{board};
};

World& TheWorld() {
  static World* world = new World;  // lives as long as the process
  return *world;
}

void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& world = TheWorld();
  if (size < 1) return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return 0;
  world.server.Adopt(pair[0]);
  // The first byte: how the peer leaves (close at once, shut its writing
  // side first, or read everything first) and whether it reads as it goes.
  const int leaving = data[0] % 3;
  const bool reads = (data[0] & 0x10) != 0;
  std::size_t at = 1;
  char sink[4096];
  while (at < size) {
    const std::size_t piece = 1 + data[at] % 97;
    const std::size_t take = piece < size - at ? piece : size - at;
    if (send(pair[1], data + at, take, MSG_NOSIGNAL) < 0) break;
    at += take;
    Settle();
    if (reads) {
      while (recv(pair[1], sink, sizeof sink, 0) > 0) {
      }
    }
  }
  if (leaving == 1) shutdown(pair[1], SHUT_WR);
  if (leaving == 2) {
    Settle();
    while (recv(pair[1], sink, sizeof sink, 0) > 0) {
    }
  }
  close(pair[1]);
  Settle();
  if (world.board.holder() != 0) std::abort();  // a client that is gone holds nothing
  return 0;
}
