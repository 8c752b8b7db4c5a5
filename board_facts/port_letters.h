// The letters the board's ports are known by, A to C for ports 0 to 2: what
// a person writes and reads wherever a port is named (the board's state, the
// panel, the simulation's settings, the tool).
#pragma once

#include "board_facts/board_facts.h"

namespace board_facts {

inline constexpr char kPortLetters[kPorts] = {'A', 'B', 'C'};

// The port a letter names, upper or lower case; -1 for any other character.
constexpr int PortOfLetter(char letter) {
  for (int port = 0; port < kPorts; ++port) {
    const char upper = kPortLetters[port];
    if (letter == upper || letter == static_cast<char>(upper - 'A' + 'a')) return port;
  }
  return -1;
}

}  // namespace board_facts
