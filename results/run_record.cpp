/*
 * Turns a run's results and times into the texts a store keeps and reads such texts back, numbers
 * included; it also makes run ids and settles a step's name. The parsers are stricter than the C
 * functions beneath them: text that is not accepted whole gives nothing, so an edited value is not
 * half read. ParseStoreTime relies on StoreTime for this, so the two must change together.
 */
#include "results/run_record.h"

#include <sys/random.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>

#include "results/run_names.h"

namespace results {

namespace {

// Read in both directions, by RunResultName and ParseRunResult. The runs table's CHECK allows just
// these four texts, so a new one also needs a schema step.
constexpr std::array<std::pair<RunResult, const char*>, 4> kRunResultNames{{
    {RunResult::Pass, "pass"},
    {RunResult::Fail, "fail"},
    {RunResult::Interrupted, "interrupted"},
    {RunResult::Error, "error"},
}};

}  // namespace

const char* RunResultName(RunResult result) {
  for (const auto& [value, name] : kRunResultNames) {
    if (value == result) return name;
  }
  return "error";
}

std::optional<RunResult> ParseRunResult(const std::string& name) {
  for (const auto& [value, text] : kRunResultNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

std::string NewRunId() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may give fewer bytes than asked, so the loop goes on from `filled` until all 16 are
  // there.
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) throw std::runtime_error("no random bytes for a run id");
    filled += static_cast<std::size_t>(got);
  }
  // The masks overwrite six random bits: 0xFF in byte 6 becomes 0x4F, and 0xFF in byte 8 becomes
  // 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string StoreTime(Clock::time_point time) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  auto seconds = static_cast<std::time_t>(ms / 1000);
  auto millis = ms % 1000;
  // Division truncates toward zero, so a time before 1970 can leave negative millis: -1 ms gives 0
  // s and -1, turned into second -1 and 999, written 1969-12-31T23:59:59.999Z.
  if (millis < 0) millis += 1000, --seconds;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

std::optional<Clock::time_point> ParseStoreTime(const std::string& text) {
  std::tm utc{};
  int millis = 0;
  char zone = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                  &utc.tm_min, &utc.tm_sec, &millis, &zone) != 8 ||
      zone != 'Z') {
    return std::nullopt;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  // The clock counts nanoseconds: a year it cannot hold (before 1678 or
  // after 2261) is refused, never converted with an overflow.
  const std::time_t seconds = timegm(&utc);
  // One second less than the clock's limit leaves room for the milliseconds added below.
  const auto reach = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
  if (seconds > reach || seconds < -reach) return std::nullopt;
  const auto time = Clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
  // Only the form StoreTime writes: no month 13 folded into the next year,
  // no spaces or missing digits that sscanf lets through.
  if (StoreTime(time) != text) return std::nullopt;
  return time;
}

std::optional<long long> ParseInteger(const std::string& text, long long low, long long high) {
  std::size_t digits = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // At most 19 digits, as many as the largest long long has; empty text or a lone sign stops here
  // too. 9999999999999999999 gets past this and is caught by strtoll setting errno.
  if (digits == text.size() || digits + 19 < text.size()) return std::nullopt;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<double> ParseReal(const std::string& text) {
  // strtod would skip leading spaces, so they are refused first.
  if (text.empty() || text.size() > 64 || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // isfinite refuses "inf" and "nan", which strtod reads, and also 1e999, which overflows to
  // infinity.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string StepName(const Step& step) {
  return step.name.empty() ? UnnamedStepName(step.line, step.command) : step.name;
}

std::optional<std::string> Invalid(const Run& run) {
  if (run.id.empty()) return "the run has no id";
  std::set<std::string> keys;
  for (const auto& [key, value] : run.tags) {
    if (key.empty()) return "a tag has no key";
    // run_tags has the primary key (run, key), so a repeated key would fail while the run is being
    // written.
    if (!keys.insert(key).second) return "the tag " + key + " is given twice";
  }
  return std::nullopt;
}

}  // namespace results
