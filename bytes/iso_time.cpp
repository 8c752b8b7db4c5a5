/*
 * Turns a clock's moment into local ISO 8601 text. Both public functions get the date and time
 * from one helper, which also fills the caller's calendar fields; IsoTimestamp then reads the UTC
 * offset from them.
 */
#include "bytes/iso_time.h"

#include <cstdio>
#include <ctime>

namespace bytes {

namespace {

// The local date and time of `seconds`, to the second; `local` is the
// calendar's view of it.
std::string LocalSeconds(std::time_t seconds, std::tm& local) {
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

std::string LocalDateTime(std::chrono::system_clock::time_point time) {
  std::tm local{};
  return LocalSeconds(std::chrono::system_clock::to_time_t(time), local);
}

std::string IsoTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<milliseconds>(time.time_since_epoch());
  auto seconds = static_cast<std::time_t>(sinceEpoch.count() / 1000);
  auto millis = sinceEpoch.count() % 1000;
  // Division truncates toward zero, so before 1970 the remainder is negative: -1 ms becomes second
  // -1 and 999 ms.
  if (millis < 0) millis += 1000, --seconds;
  std::tm local{};
  const std::string date = LocalSeconds(seconds, local);
  const long offset = local.tm_gmtoff;
  // The sign is printed apart: -12600 seconds give 210 minutes, hence "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date.c_str(), static_cast<int>(millis), offset < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return text;
}

}  // namespace bytes
