// UTF-8, the encoding every text a person gives the tools is read in,
// whatever the locale says. Pure functions, no I/O.
//
// Valid means what the standard means: no overlong forms, no surrogates,
// nothing past U+10FFFF, no sequence cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bytes {

// Decodes the character at `i` and moves `i` past it; false (with `i` left
// where it was) when the bytes there are not UTF-8.
bool NextUtf8(std::string_view text, std::size_t& i, std::uint32_t& codePoint);
// The offset of the first byte that is not part of valid UTF-8, if any.
std::optional<std::size_t> FirstInvalidUtf8(std::string_view text);
// One character as UTF-8.
std::string EncodeUtf8(std::uint32_t codePoint);

}  // namespace bytes
