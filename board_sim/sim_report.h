// What the simulated board tells the person at the terminal: each frame it
// received, its reply, and the LCD after each LCD write.
#pragma once

#include <cstdio>
#include <string>

#include "board_sim/board_model.h"

namespace board_sim {

// Bytes made readable: printable ASCII as is, half-width katakana as
// themselves (UTF-8), a carriage return as <CR>, anything else as <XX>.
std::string Readable(const std::string& bytes);
// One LCD line as the character ROM shows it: ASCII 0x20-0x7D and
// katakana 0xA1-0xDF; other bytes show as a middle dot.
std::string LcdText(const std::string& line);
void ReportExchange(std::FILE* out, const BoardModel& board, const std::string& frame, const std::string& replies);

}  // namespace board_sim
