// Reading a file whole into memory, within a bound: what is read whole to be
// checked before it is used (a script, a station's configuration) must not
// grow without end when the file is /dev/zero or an endless pipe.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

namespace whole_file {

enum class BoundedRead {
  Whole,       // read to its end within the bound
  TooLong,     // more than the bound: reading stopped just past it
  Refused,     // the caller's check refused what was read so far
  Unreadable,  // a read failed
};

// Reads `in` to its end into `text`, a chunk at a time, stopping as soon as
// `text` holds more than `maxBytes`. `check`, when given, sees the text after
// each chunk and may stop the reading (false) on a bound of its own (lines,
// say).
BoundedRead ReadBounded(std::istream& in, std::size_t maxBytes, std::string& text,
                        const std::function<bool(std::string_view read, std::string_view chunk)>& check = {});

}  // namespace whole_file
