#include "mpusbapi/pipe_names.h"

#include <cctype>
#include <cstring>

namespace mpusbapi {

namespace {

std::optional<std::uint16_t> Hex4(const char* text) {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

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
  const auto vendor = Hex4(text + 4);
  const auto product = Hex4(text + 13);
  if (!vendor || !product) return std::nullopt;
  return DeviceId{*vendor, *product};
}

std::optional<int> ParseEndpoint(const char* text) {
  static const char kPrefix[] = "\\MCHP_EP";
  if (!text || std::strncmp(text, kPrefix, sizeof kPrefix - 1) != 0) return std::nullopt;
  const char* digits = text + sizeof kPrefix - 1;
  const std::size_t count = std::strlen(digits);
  if (count == 0 || count > 2) return std::nullopt;
  int n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(digits[i]))) return std::nullopt;
    n = n * 10 + (digits[i] - '0');
  }
  if (count == 2 && digits[0] == '0') return std::nullopt;  // no leading zeros
  if (n > 15) return std::nullopt;
  return n;
}

}  // namespace mpusbapi
