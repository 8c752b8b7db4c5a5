/*
 * Turns the strings that name a device and an endpoint into numbers, or into an empty optional
 * when they do not have the expected form. Both parsers check the fixed text before they convert
 * digits.
 */
#include "mpusbapi/pipe_names.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "bytes/numbers.h"

namespace mpusbapi {

namespace {

std::optional<std::uint16_t> Hex4(const char* text) {
  const auto value = bytes::ParseDigits(std::string_view(text, 4), bytes::Base::Hex, 4, 0xFFFF);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// Only text is folded, so prefix must be in lower case. A text that ends early mismatches at its
// NUL, which stops the loop there.
bool StartsWithIgnoringCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
  }
  return true;
}

}  // namespace

std::optional<DeviceId> ParseDevice(const char* text) {
  // "vid_" 4 hex "&pid_" 4 hex: 17 characters exactly.
  if (!text || std::strlen(text) != 17) return std::nullopt;
  if (!StartsWithIgnoringCase(text, "vid_") || !StartsWithIgnoringCase(text + 8, "&pid_")) return std::nullopt;
  // The length check keeps both four-character reads inside the text: offsets 4 to 7 and 13 to 16.
  const auto vendor = Hex4(text + 4);
  const auto product = Hex4(text + 13);
  if (!vendor || !product) return std::nullopt;
  return DeviceId{*vendor, *product};
}

std::optional<int> ParseEndpoint(const char* text) {
  static const char kPrefix[] = "\\MCHP_EP";
  if (!text || std::strncmp(text, kPrefix, sizeof kPrefix - 1) != 0) return std::nullopt;
  const char* digits = text + sizeof kPrefix - 1;
  if (digits[0] == '0' && digits[1] != '\0') return std::nullopt;  // no leading zeros
  const auto n = bytes::ParseDigits(digits, bytes::Base::Decimal, 2, 15);
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace mpusbapi
