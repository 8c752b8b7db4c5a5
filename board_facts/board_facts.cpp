/*
 * Looks up the board's refusals and converts their codes to and from the "ERee" text.
 */
#include "board_facts/board_facts.h"

#include "bytes/hex.h"

namespace board_facts {

const BoardErrorFacts* FindBoardError(int code) {
  for (const BoardErrorFacts& error : kBoardErrors) {
    if (error.code == code) return &error;
  }
  return nullptr;
}

// The mask keeps the result at two digits: 0x10A gives "ER0A".
std::string ErrorText(int code) { return "ER" + bytes::HexUpper(static_cast<unsigned>(code) & 0xFF, 2); }

std::optional<int> ErrorCodeOf(std::string_view text) {
  if (text.substr(0, 2) != "ER") return std::nullopt;
  const int code = bytes::HexByteAt(text, 2);
  if (code < 0) return std::nullopt;
  return code;
}

}  // namespace board_facts
