#include "board_panel/board_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_sim/board_store.h"

namespace board_panel {

namespace {

int PowerCycle(std::uint32_t instance) {
  std::string why;
  auto store = board_sim::BoardStore::ForInstance(instance, why);
  if (!store) {
    std::fprintf(stderr, "quorvel-board: %s\n", why.c_str());
    return 1;
  }
  bool busy = false;
  if (!store->Hold(busy, why)) {
    if (busy) {
      std::fprintf(stderr, "quorvel-board: board %u is held by a program; power-cycle it once that program ends\n",
                   instance);
      return 3;
    }
    std::fprintf(stderr, "quorvel-board: %s\n", why.c_str());
    return 1;
  }
  board_sim::StoredBoard board;
  if (auto kept = store->Load(why)) board = *kept;
  board.model.PowerOn();  // the outside world is not the board's: it stays
  board.plugged = true;
  if (!store->Save(board, why)) {
    std::fprintf(stderr, "quorvel-board: %s\n", why.c_str());
    return 1;
  }
  std::printf("board %u: powered on afresh\n", instance);
  return 0;
}

}  // namespace

std::optional<int> RunBoardCommand(int argc, char** argv) {
  bool powerCycle = false;
  long instance = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--power-cycle") {
      powerCycle = true;
    } else if (arg == "--instance" && i + 1 < argc) {
      char* end = nullptr;
      instance = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || instance < 0 || instance > 15) {
        std::fprintf(stderr, "quorvel-board: --instance takes a board number from 0 to 15\n");
        return 2;
      }
    }
  }
  if (!powerCycle) return std::nullopt;
  return PowerCycle(static_cast<std::uint32_t>(instance));
}

}  // namespace board_panel
