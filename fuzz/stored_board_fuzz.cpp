// The kept state of a board without a panel, read from any bytes (the file
// is in the user's folder, and anything may have written or torn it): the
// reader never crashes, and what it accepts is a sound board that writes
// back to a text it reads as the same board.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "board_sim/board_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto board = board_sim::FromStoredText(text, why);
  if (!board) {
    if (why.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  const auto& model = board->model;
  if (static_cast<int>(model.CurrentMode()) > 2) std::abort();
  for (int line = 0; line < board_facts::kLcdLines; ++line) {
    if (model.LcdLine(line).size() != static_cast<std::size_t>(board_facts::kLcdColumns)) std::abort();
  }
  for (int channel = 0; channel < board_facts::kAdChannels; ++channel) {
    if (model.AdcValue(channel) > board_facts::kAdMaximum) std::abort();
  }
  const std::string saved = board_sim::StoredText(*board);
  std::string again;
  const auto reread = board_sim::FromStoredText(saved, again);
  if (!reread || board_sim::StoredText(*reread) != saved) std::abort();
  return 0;
}
