// LCD text from any bytes a person (or a script) can give: the conversion
// either yields only cells the LCD's ROM shows, which read back to the same
// cells, or names a refusal that points at the right place and never repeats
// a control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/lcd_text.h"
#include "bytes/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const protocol::LcdCells result = protocol::LcdCellsFromUtf8(text);
  if (result.ok) {
    if (bytes::FirstInvalidUtf8(text)) std::abort();
    for (const char cell : result.cells) {
      const auto b = static_cast<unsigned char>(cell);
      if (!((b >= 0x20 && b <= 0x7D) || (b >= 0xA1 && b <= 0xDF))) std::abort();
    }
    if (protocol::LcdCellsFromUtf8(protocol::Utf8FromLcdCells(result.cells)).cells != result.cells) std::abort();
    return 0;
  }
  if (!result.cells.empty() || result.position == 0) std::abort();
  if (result.notUtf8 && bytes::FirstInvalidUtf8(text) != result.position - 1) std::abort();
  for (const char c : result.Refusal()) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) std::abort();
  }
  return 0;
}
