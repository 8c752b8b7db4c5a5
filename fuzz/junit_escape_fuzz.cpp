// Any bytes escaped for a JUnit report give text that XML 1.0 takes as is:
// valid UTF-8 of XML characters only, no markup character except the '&' of
// an entity or character reference we write, no raw tab or line break (an
// attribute would fold them); plain text that needs no escaping comes out
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bytes/utf8.h"
#include "junit/junit_report.h"

namespace {

bool XmlCharacter(std::uint32_t c) {
  return (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool StartsWithReference(std::string_view text, std::size_t at) {
  for (const std::string_view reference : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#9;", "&#10;", "&#13;"}) {
    if (text.substr(at, reference.size()) == reference) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string escaped = junit::EscapeXml(input);
  bool plain = !bytes::FirstInvalidUtf8(input);
  for (std::size_t i = 0; i < escaped.size();) {
    std::uint32_t c = 0;
    if (!bytes::NextUtf8(escaped, i, c)) std::abort();
    if (!XmlCharacter(c) || c == '<' || c == '>' || c == '"' || c == '\'') std::abort();
    if (c == '&' && !StartsWithReference(escaped, i - 1)) std::abort();
  }
  for (std::size_t i = 0; plain && i < input.size();) {
    std::uint32_t c = 0;
    bytes::NextUtf8(input, i, c);
    plain = XmlCharacter(c) && c != '<' && c != '>' && c != '"' && c != '\'' && c != '&';
  }
  if (plain && escaped != input) std::abort();
  return 0;
}
