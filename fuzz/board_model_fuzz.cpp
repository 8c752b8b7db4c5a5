// The firmware model's frame parser on any bytes: it never crashes, and what
// it answers is one whole reply per frame, each ending with its carriage
// return; and whatever state it reaches survives saving.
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
  auto replies = board.Receive(all.substr(0, split));
  for (auto& reply : board.Receive(all.substr(split))) replies.push_back(std::move(reply));
  for (const auto& reply : replies) {
    if (reply.empty() || reply.find('\r') != reply.size() - 1) std::abort();
  }
  // What it keeps of itself comes back as it was.
  std::string why;
  const auto copy = board_sim::BoardModel::FromSaved(board.Saved(), why);
  if (!copy || copy->Saved() != board.Saved()) std::abort();
  for (int line = 0; line < board_facts::kLcdLines; ++line) {
    if (board.LcdLine(line).size() != static_cast<std::size_t>(board_facts::kLcdColumns)) std::abort();
  }
  return 0;
}
