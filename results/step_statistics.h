// A named step's measurements over a window, and what they say: counts,
// spread, the limits they were held to and the capability against them, a
// histogram. Pure: the store gives the measurements (ResultsStore::Measure),
// everything here is computed from them in one way, so that SQLite and
// PostgreSQL give the same numbers for the same rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "results/run_record.h"

namespace results {

// What one step was checked against: limits for a measured value, or an
// expected value under a mask for a port. Equal limits are one set.
struct StepLimits {
  std::optional<double> low;
  std::optional<double> high;
  std::optional<std::string> expected;
  std::optional<std::string> mask;
  bool operator==(const StepLimits&) const = default;
};

// One step of one run, as the store kept it.
struct Measurement {
  std::string run;
  std::string unit;
  std::string station;
  Clock::time_point at;                // when the step began
  std::string value;                   // as stored
  std::optional<double> number;        // the value when it is written as a decimal number
  bool passed = false;                 // status "ok"
  StepLimits limits;
  std::optional<std::string> units;    // of `number` (a scaled A/D reading), else nothing
};

// Count, mean, sample standard deviation (n - 1), minimum and maximum of
// numbers; the deviation is 0 for a single number.
struct Spread {
  long count = 0;
  double mean = 0.0;
  double deviation = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
};
std::optional<Spread> SpreadOf(const std::vector<double>& numbers);  // nothing for no numbers

// Process capability against limits: Cpu = (high - mean) / 3 sd, Cpl =
// (mean - low) / 3 sd, Cpk the smaller where both limits are set. Each is
// nothing where its limit is missing or the spread has no deviation.
struct Capability {
  std::optional<double> cpk;
  std::optional<double> cpl;
  std::optional<double> cpu;
};
Capability CapabilityOf(const Spread& spread, const StepLimits& limits);

// The measurements held to one set of limits, in the order the sets were
// first met in the window.
struct LimitPeriod {
  StepLimits limits;
  long count = 0;  // steps held to these limits
  Clock::time_point first;
  Clock::time_point last;
  std::optional<Spread> spread;  // of their numbers (see StepStatistics::numeric)
  Capability capability;
};

struct HistogramBin {
  double low = 0.0;   // bins are [low, high); the last one includes its high
  double high = 0.0;
  long count = 0;
};

struct StepStatistics {
  std::string name;
  long count = 0;  // steps run (skipped ones are not measurements)
  long passed = 0;
  long failed = 0;
  // Whether the step's values are numbers: none was checked against an
  // expected value and every one is written as a decimal number (a port's
  // values are hex and give counts only).
  bool numeric = false;
  std::optional<Spread> spread;     // over every number in the window
  std::vector<LimitPeriod> limits;  // more than one: the limits changed within the window
  Capability capability;            // against the window's one set of limits; nothing when they changed
  std::vector<HistogramBin> histogram;  // spans the numbers and every finite limit
  std::vector<Measurement> measurements;  // oldest first, for a run chart
  // The units the values are in, each once, in the order first met: more
  // than one when the scale changed within the window; none for counts.
  std::vector<std::string> units;
  bool LimitsChanged() const { return limits.size() > 1; }
};

// A decimal number as a measurement is written: an optional sign, digits
// with an optional fraction, an optional exponent; nothing else (no hex, no
// spaces, no inf).
std::optional<double> ParseDecimal(const std::string& text);

// Bins of a histogram of `numbers`: Sturges' count (1 + log2 n, at most
// kMaxHistogramBins) of equal width, over the numbers and `marks` (limits)
// together, so that the limits fall inside it.
inline constexpr std::size_t kMaxHistogramBins = 20;
std::vector<HistogramBin> HistogramOf(const std::vector<double>& numbers, const std::vector<double>& marks);

// Everything above from `measurements` (oldest first), for the step `name`.
StepStatistics StatisticsOf(const std::string& name, std::vector<Measurement> measurements);

}  // namespace results
