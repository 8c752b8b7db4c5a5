// The firmware model's frame parser on any bytes: it never crashes, and what
// it answers is always whole replies, each ending with a carriage return.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "board_sim/board_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  board_sim::BoardModel board;
  // Feed in two pieces, as bytes arrive on the wire in more than one transfer.
  const std::size_t split = size > 0 ? data[0] % (size + 1) : 0;
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::string replies = board.Receive(all.substr(0, split)) + board.Receive(all.substr(split));
  if (!replies.empty() && replies.back() != '\r') std::abort();
  for (int line = 0; line < board_sim::BoardModel::kLcdLines; ++line) {
    if (board.LcdLine(line).size() != static_cast<std::size_t>(board_sim::BoardModel::kLcdColumns)) std::abort();
  }
  return 0;
}
