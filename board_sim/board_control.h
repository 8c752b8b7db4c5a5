// What `quorvel-board set` and `quorvel-board state` do to a hosted board:
// commands as text in, the board's state as text or JSON out. Pure apart
// from the board; every command is untrusted text from the wire.
//
//   input A=C3        levels driven from outside on a port (hex)
//   adc 3=512         the 10-bit input of an A/D channel (decimal, 0-1023)
//   plug off|on       pulls the board out or puts it back (powered on)
//   loopback off|on   the B-C loopback plug
//   fault LIST        exactly these faults (sim_settings.h: ParseFaults); "fault none" clears them
//   power-cycle       the board back to power-on; the outside world stays
#pragma once

#include <string>

#include "board_sim/hosted_board.h"

namespace board_sim {

// Carries out one command; false with a one-line cause in `why` when the
// text is not one of the commands above (nothing is changed then).
bool ApplyControl(const std::string& command, HostedBoard& board, std::string& why);

// The board as it stands: mode, options, each port's direction, latch,
// levels and outside inputs, the A/D inputs, the plug, the faults, the
// holder and the four LCD lines as the LCD shows them (UTF-8). Text is one
// "name: value" line each; JSON is one object on one line.
std::string StateText(const HostedBoard& board, bool json);

}  // namespace board_sim
