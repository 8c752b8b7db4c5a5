/*
 * Appends a stream to a string in chunks; text already there counts toward the bound.
 */
#include "whole_file/read_bounded.h"

namespace whole_file {

BoundedRead ReadBounded(std::istream& in, std::size_t maxBytes, std::string& text,
                        const std::function<bool(std::string_view read, std::string_view chunk)>& check) {
  char chunk[64 * 1024];
  while (in) {
    in.read(chunk, sizeof chunk);
    // A short last read sets failbit yet still delivers bytes to keep.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    text.append(chunk, got);
    if (text.size() > maxBytes) return BoundedRead::TooLong;
    if (check && !check(text, std::string_view(chunk, got))) return BoundedRead::Refused;
  }
  // Plain end of file sets failbit too, so only badbit counts.
  return in.bad() ? BoundedRead::Unreadable : BoundedRead::Whole;
}

}  // namespace whole_file
