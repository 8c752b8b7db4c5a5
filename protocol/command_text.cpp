/*
 * Byte-level helpers that raise, cut and read the fields of command texts, without shared state.
 */
#include "protocol/command_text.h"

#include "bytes/cp932.h"
#include "bytes/numbers.h"

namespace protocol {

CString UpperAscii(const CString& text) {
  CString out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    // A lead byte that ends the text has no trail byte to skip; it is kept unchanged.
    if (bytes::IsCp932LeadByte(b) && i + 1 < out.size()) {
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
  const auto parsed = bytes::ScanHex(text);
  if (!parsed) return false;
  value = static_cast<int>(*parsed);
  return true;
}

}  // namespace protocol
