// The limits a step is held to, wherever they were written (the script's
// line or the limits file), and the linear scale of an A/D step from its
// counts to a unit of measure. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace program {

// What a step can be held to: a port's value under a mask (`in`), a
// measured value within limits (`adc`), or nothing (every other command).
enum class StepKind { Port, Measured, Unchecked };

// value = count * scale + offset, in `units` ("V", "mA"; may be empty).
struct LinearScale {
  double scale = 1.0;
  double offset = 0.0;
  std::string units;
  bool operator==(const LinearScale&) const = default;
};

// How many characters a unit of measure may hold ("V", "degC", "kPa").
inline constexpr std::size_t kUnitsMaxLength = 16;

struct Limits {
  std::optional<std::uint8_t> expect;  // a port step: the value required under the mask
  std::optional<std::uint8_t> mask;    // the lines compared (all when not given)
  std::optional<double> low;           // a measured step: in its units when it has a scale
  std::optional<double> high;
  std::optional<LinearScale> scale;  // an A/D step's counts in a unit
  bool operator==(const Limits&) const = default;
};

// The value of `count` in the scale's units, to 15 significant digits: so
// that 512 counts at 0.0048876 V are 2.5024512 V, as a person reckons it
// against a limit, not the double next to it.
double Scaled(const LinearScale& scale, long count);

// Whether `value` lies within the limits given (either may be missing).
bool WithinLimits(double value, const std::optional<double>& low, const std::optional<double>& high);

// A number as the rows and the store write it: the shortest text that reads
// back as the same double ("2.5", "0.0048876", "1e-09").
std::string NumberText(double value);

// Empty when `units` may name a unit of measure (1 to kUnitsMaxLength
// characters of UTF-8, no control characters); else why not.
std::string UnitsProblem(std::string_view units);

// Empty when `scale` may scale counts (finite, a scale other than 0, units
// that UnitsProblem takes); else why not.
std::string ScaleProblem(const LinearScale& scale);

}  // namespace program
