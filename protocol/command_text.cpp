#include "protocol/command_text.h"

#include <cstdio>

namespace protocol {

namespace {
bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
}  // namespace

CString UpperAscii(const CString& text) {
  CString out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (IsLeadByte(b) && i + 1 < out.size()) {
      ++i;
    } else if (b >= 'a' && b <= 'z') {
      out[i] = static_cast<char>(b - 'a' + 'A');
    }
  }
  return out;
}

CString LastBytes(const CString& text, size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

bool ParseHexValue(const CString& text, int& value) {
  unsigned parsed = 0;
  if (std::sscanf(text.c_str(), "%X", &parsed) != 1) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace protocol
