// A moment as text people and programs both read: ISO 8601 in local time
// with milliseconds and the UTC offset, "2026-12-15T14:05:09.042+09:00".
// One form for every row, record and trace line, so that their times can be
// matched by eye or by a script.
#pragma once

#include <chrono>
#include <string>

namespace bytes {

std::string IsoTimestamp(std::chrono::system_clock::time_point time);

// The same moment to the second, in local time without a zone:
// "2026-12-15T14:05:09" (the form of a JUnit report's timestamp).
std::string LocalDateTime(std::chrono::system_clock::time_point time);

}  // namespace bytes
