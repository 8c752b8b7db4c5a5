// quorvel-board's commands that need no window: they act on a simulated
// board and end at once.
//
//   quorvel-board --power-cycle [--instance K]
//       board K (default 0) back to its power-on state: mode PIO, options
//       off, every line an input, latches 00, LCD blank; the outside world
//       (inputs, loopback plug, A/D) stays; the board is plugged in.
//       Exit 0; 3 when a program holds the board; 1 when its state cannot
//       be kept.
//
//   quorvel-board --instance K
//       the panel of board K of a rack (QUORVEL_SIM_BOARDS), on a socket of
//       its own; one window per board, as on a bench.
//
// Exit statuses follow quorvel's: 0 done, 1 failed, 2 usage, 3 no board.
#pragma once

#include <cstdint>
#include <optional>

namespace board_panel {

// The exit status when the arguments name one of these commands (or a
// malformed --instance); nullopt when they do not (the panel then starts).
std::optional<int> RunBoardCommand(int argc, char** argv);

// The board the arguments name with --instance K (default 0); call after
// RunBoardCommand has checked them.
std::uint32_t BoardInstance(int argc, char** argv);

}  // namespace board_panel
