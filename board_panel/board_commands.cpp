#include "board_panel/board_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_sim/board_store.h"
#include "board_sim/sim_settings.h"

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

// The value of --instance, or -1 when it is missing; -2 when it is not a
// board number.
long InstanceValue(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--instance") != 0) continue;
    if (i + 1 >= argc) return -2;
    char* end = nullptr;
    const long instance = std::strtol(argv[i + 1], &end, 10);
    if (*argv[i + 1] == '\0' || *end != '\0' || instance < 0 || instance >= static_cast<long>(board_sim::kMaxBoards)) {
      return -2;
    }
    return instance;
  }
  return -1;
}

std::uint32_t BoardInstance(int argc, char** argv) {
  const long instance = InstanceValue(argc, argv);
  return instance < 0 ? 0 : static_cast<std::uint32_t>(instance);
}

std::optional<int> RunBoardCommand(int argc, char** argv) {
  if (InstanceValue(argc, argv) == -2) {
    std::fprintf(stderr, "quorvel-board: --instance takes a board number from 0 to %u\n", board_sim::kMaxBoards - 1);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--power-cycle") == 0) return PowerCycle(BoardInstance(argc, argv));
  }
  return std::nullopt;
}

}  // namespace board_panel
