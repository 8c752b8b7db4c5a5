/*
 * Prints one exchange of frames with the simulated board, followed by the LCD contents when an LD
 * command was involved, and flushes the stream at the end.
 */
#include "board_sim/sim_report.h"

#include "bytes/lcd_rom.h"
#include "bytes/readable.h"

namespace board_sim {

void ReportExchange(std::FILE* out, const BoardModel& board, const std::string& frame, const std::string& replies) {
  std::fprintf(out, "[board] <- %s\n", bytes::EscapedText(frame).c_str());
  if (replies.empty()) {
    std::fprintf(out, "[board] -> (nothing: no-reply mode)\n");
  } else {
    std::fprintf(out, "[board] -> %s\n", bytes::EscapedText(replies).c_str());
  }
  // rfind from position 0 matches at the start only. When there is no reply to go by, the frame
  // itself and the board's current mode decide.
  if (replies.rfind("LD", 0) == 0 || (replies.empty() && frame.rfind("LD", 0) == 0 && board.CurrentMode() == Mode::Stn)) {
    std::fprintf(out, "[board]    +--------------------+\n");
    for (int line = 0; line < board_facts::kLcdLines; ++line) {
      std::fprintf(out, "[board]   %d|%s|\n", line, bytes::LcdCellsText(board.LcdLine(line)).c_str());
    }
    std::fprintf(out, "[board]    +--------------------+\n");
  }
  std::fflush(out);
}

}  // namespace board_sim
