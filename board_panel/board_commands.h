// quorvel-board's commands that need no window: they act on a simulated
// board and end at once.
//
//   quorvel-board --power-cycle [--instance K]
//       board K (default 0) back to its power-on state (the running panel's
//       or headless board when there is one, else the kept board): mode PIO, options
//       off, every line an input, latches 00, LCD blank; the outside world
//       (inputs, loopback plug, A/D) stays; the board is plugged in.
//       Exit 0; 3 when a program holds the board; 1 when its state cannot
//       be kept.
//
//   quorvel-board --headless [--instance K]
//       the board served without a window (board_panel/headless.h)
//   quorvel-board [--instance K] set input A=C3 | adc 3=512 | plug on|off |
//                 loopback on|off | fault LIST | fault none
//       changes the running panel's or headless board's outside world or
//       faults (board_sim/board_control.h); exit 2 when it refuses
//   quorvel-board [--instance K] state [--format text|json]
//       the running board's state
//   set, state and --power-cycle reach a running board over its socket
//   (same user, versioned messages); set and state exit 3 when no board
//   runs for that instance.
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
