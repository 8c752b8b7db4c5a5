/*
 * Turns the measurements of one step into figures: spread, capability against the limits, and a
 * histogram. StatisticsOf drives the rest: it groups the measurements by equal limits, then has
 * SpreadOf and CapabilityOf work on each group and SpreadOf and HistogramOf on all the numbers. A
 * single measurement that is not plainly numeric leaves the whole step without these figures, but
 * still with its counts, units and limit periods. ParseDecimal stands apart and reads text
 * strictly as a finite number. The functions share no state.
 */
#include "results/step_statistics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace results {

// Checks the whole text by hand before strtod, which alone would also take leading spaces, hex,
// "inf" and "nan", and stop quietly at trailing text. "5.", ".5" and "-1e3" pass; ".", "1e" and "1
// V" do not.
std::optional<double> ParseDecimal(const std::string& text) {
  std::size_t at = 0;
  // Moves `at` past a run of digits and returns how many there were.
  const auto digits = [&text, &at] {
    const std::size_t from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    return at - from;
  };
  if (text.size() > 64) return std::nullopt;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  std::size_t mantissa = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    if (digits() == 0) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const double value = std::strtod(text.c_str(), nullptr);
  // An exponent too large, as in "1e999", makes strtod return infinity.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<Spread> SpreadOf(const std::vector<double>& numbers) {
  if (numbers.empty()) return std::nullopt;
  Spread spread;
  spread.count = static_cast<long>(numbers.size());
  // Two passes: the mean first, then the squares about it (no cancellation
  // between two large sums).
  double sum = 0.0;
  for (const double number : numbers) sum += number;
  spread.mean = sum / static_cast<double>(numbers.size());
  double squares = 0.0;
  for (const double number : numbers) squares += (number - spread.mean) * (number - spread.mean);
  // The sample deviation, divided by n - 1: for 2, 4, 6 the mean is 4, the squares add up to 8,
  // and sqrt(8 / 2) is 2. A single number gets 0 rather than a division by zero.
  spread.deviation = numbers.size() > 1 ? std::sqrt(squares / static_cast<double>(numbers.size() - 1)) : 0.0;
  const auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
  spread.minimum = *low;
  spread.maximum = *high;
  return spread;
}

Capability CapabilityOf(const Spread& spread, const StepLimits& limits) {
  Capability capability;
  // Without scatter the indices would divide by zero, so they stay unset; written this way the
  // test also stops a NaN.
  if (!(spread.deviation > 0.0)) return capability;
  // With mean 5, deviation 0.5 and limits 3.5 and 8, cpl is 1.5 / 1.5 = 1, cpu is 3 / 1.5 = 2 and
  // cpk is the smaller, 1. A mean outside a limit makes that index negative. With one limit only,
  // cpk stays unset.
  if (limits.low) capability.cpl = (spread.mean - *limits.low) / (3.0 * spread.deviation);
  if (limits.high) capability.cpu = (*limits.high - spread.mean) / (3.0 * spread.deviation);
  if (capability.cpl && capability.cpu) capability.cpk = std::min(*capability.cpl, *capability.cpu);
  return capability;
}

std::vector<HistogramBin> HistogramOf(const std::vector<double>& numbers, const std::vector<double>& marks) {
  std::vector<HistogramBin> bins;
  if (numbers.empty()) return bins;
  double low = *std::min_element(numbers.begin(), numbers.end());
  double high = *std::max_element(numbers.begin(), numbers.end());
  // The range is widened to take in the marks, so limits lie within the histogram even where no
  // number reaches them.
  for (const double mark : marks) {
    low = std::min(low, mark);
    high = std::max(high, mark);
  }
  // ceil(log2(n)) + 1 bins, up to the maximum: 8 numbers ask for 4, 9 for 5. When all values are
  // equal, one bin of zero width holds them.
  const std::size_t count =
      low == high ? 1
                  : std::min(kMaxHistogramBins,
                             static_cast<std::size_t>(std::ceil(std::log2(static_cast<double>(numbers.size())))) + 1);
  const double width = low == high ? 0.0 : (high - low) / static_cast<double>(count);
  for (std::size_t i = 0; i < count; ++i) {
    HistogramBin bin;
    bin.low = low + width * static_cast<double>(i);
    // The last edge is `high` itself, since low + width * count may round to just beside it.
    bin.high = i + 1 == count ? high : low + width * static_cast<double>(i + 1);
    bins.push_back(bin);
  }
  for (const double number : numbers) {
    std::size_t at = width > 0.0 ? static_cast<std::size_t>((number - low) / width) : 0;
    // The largest number divides out to `count`, one past the end: from 0 to 10 in 4 bins, 10 /
    // 2.5 is 4 and becomes 3.
    at = std::min(at, count - 1);
    // The edges as printed decide: a number on an edge belongs above it.
    while (at > 0 && number < bins[at].low) --at;
    while (at + 1 < count && number >= bins[at + 1].low) ++at;
    ++bins[at].count;
  }
  return bins;
}

StepStatistics StatisticsOf(const std::string& name, std::vector<Measurement> measurements) {
  StepStatistics statistics;
  statistics.name = name;
  statistics.count = static_cast<long>(measurements.size());
  // Holds for the step as a whole: one measurement without a number, or with an expected value or
  // a mask, clears it.
  statistics.numeric = !measurements.empty();
  for (const Measurement& measurement : measurements) {
    (measurement.passed ? statistics.passed : statistics.failed) += 1;
    if (measurement.units &&
        std::find(statistics.units.begin(), statistics.units.end(), *measurement.units) == statistics.units.end()) {
      statistics.units.push_back(*measurement.units);
    }
    if (!measurement.number || measurement.limits.expected || measurement.limits.mask) statistics.numeric = false;
  }
  std::vector<double> all;
  std::vector<std::vector<double>> held;  // the numbers of each limit period
  for (const Measurement& measurement : measurements) {
    // Equal limits share a period even when others came between, so a period's first and last may
    // span another's.
    auto period = std::find_if(statistics.limits.begin(), statistics.limits.end(),
                               [&measurement](const LimitPeriod& p) { return p.limits == measurement.limits; });
    if (period == statistics.limits.end()) {
      LimitPeriod added;
      added.limits = measurement.limits;
      // Set from the measurement, so that the min below does not compare with a default value.
      added.first = measurement.at;
      statistics.limits.push_back(added);
      // Grows in step with statistics.limits: held[i] belongs to limits[i].
      held.emplace_back();
      // push_back may have moved the elements, so the iterator is taken afresh.
      period = statistics.limits.end() - 1;
    }
    ++period->count;
    period->first = std::min(period->first, measurement.at);
    period->last = std::max(period->last, measurement.at);
    if (statistics.numeric) {
      // `numeric` was settled by the loop above, so each measurement has a number here.
      held[static_cast<std::size_t>(period - statistics.limits.begin())].push_back(*measurement.number);
      all.push_back(*measurement.number);
    }
  }
  std::vector<double> marks;
  for (std::size_t i = 0; i < statistics.limits.size(); ++i) {
    LimitPeriod& period = statistics.limits[i];
    // For a step that is not numeric held[i] is empty, which leaves spread and capability unset.
    period.spread = SpreadOf(held[i]);
    if (period.spread) period.capability = CapabilityOf(*period.spread, period.limits);
    if (period.limits.low) marks.push_back(*period.limits.low);
    if (period.limits.high) marks.push_back(*period.limits.high);
  }
  statistics.spread = SpreadOf(all);
  // Indices against different limits cannot be merged, so the step has one of its own only when a
  // single period covers it.
  if (statistics.limits.size() == 1) statistics.capability = statistics.limits.front().capability;
  statistics.histogram = HistogramOf(all, marks);
  // Moved last, since the loops above still read the measurements.
  statistics.measurements = std::move(measurements);
  return statistics;
}

}  // namespace results
