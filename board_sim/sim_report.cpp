#include "board_sim/sim_report.h"

namespace board_sim {

namespace {

// Half-width katakana 0xA1-0xDF are U+FF61-U+FF9F.
std::string Katakana(unsigned char b) {
  const unsigned cp = 0xFF61 + (b - 0xA1);
  std::string out;
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

}  // namespace

std::string Readable(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else if (b >= 0xA1 && b <= 0xDF) {
      out += Katakana(b);
    } else if (b == '\r') {
      out += "<CR>";
    } else {
      char cell[8];
      std::snprintf(cell, sizeof cell, "<%02X>", b);
      out += cell;
    }
  }
  return out;
}

std::string LcdText(const std::string& line) {
  std::string out;
  for (const char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7D) {
      out += c;
    } else if (b >= 0xA1 && b <= 0xDF) {
      out += Katakana(b);
    } else {
      out += "\xC2\xB7";
    }
  }
  return out;
}

void ReportExchange(std::FILE* out, const BoardModel& board, const std::string& frame, const std::string& replies) {
  std::fprintf(out, "[board] <- %s\n", Readable(frame).c_str());
  if (replies.empty()) {
    std::fprintf(out, "[board] -> (nothing: no-reply mode)\n");
  } else {
    std::fprintf(out, "[board] -> %s\n", Readable(replies).c_str());
  }
  if (replies.rfind("LD", 0) == 0 || (replies.empty() && frame.rfind("LD", 0) == 0 && board.mode() == Mode::Stn)) {
    std::fprintf(out, "[board]    +--------------------+\n");
    for (int line = 0; line < BoardModel::kLcdLines; ++line) {
      std::fprintf(out, "[board]   %d|%s|\n", line, LcdText(board.LcdLine(line)).c_str());
    }
    std::fprintf(out, "[board]    +--------------------+\n");
  }
  std::fflush(out);
}

}  // namespace board_sim
