// What the simulated board tells the person at the terminal: each frame it
// received and its reply (as bytes::EscapedText shows them), and the LCD
// after each LCD write (bytes::LcdCellsText).
#pragma once

#include <cstdio>
#include <string>

#include "board_sim/board_model.h"

namespace board_sim {

void ReportExchange(std::FILE* out, const BoardModel& board, const std::string& frame, const std::string& replies);

}  // namespace board_sim
