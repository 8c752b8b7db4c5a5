/*
 * Converts counts to measured values, tests values against limits, and words what is wrong with a
 * scale; ScaleProblem passes non-empty units on to UnitsProblem, and both report just the first
 * problem found.
 */
#include "program/limits.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bytes/utf8.h"

namespace program {

double Scaled(const LinearScale& scale, long count) {
  const double exact = static_cast<double>(count) * scale.scale + scale.offset;
  char text[32];
  // The trip through text drops binary noise: 3 counts at 0.1 multiply to 0.30000000000000004 and
  // come back as 0.3.
  std::snprintf(text, sizeof text, "%.15g", exact);
  return std::strtod(text, nullptr);
}

bool WithinLimits(double value, const std::optional<double>& low, const std::optional<double>& high) {
  // Both ends are inclusive; a NaN fails any limit given but passes when there is none.
  return (!low || value >= *low) && (!high || value <= *high);
}

std::string NumberText(double value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return std::to_string(value);
  return std::string(text, end);
}

std::string UnitsProblem(std::string_view units) {
  std::size_t characters = 0;
  // The loop header only counts code points, so NextUtf8 must advance i; "°C" is three bytes but
  // two characters.
  for (std::size_t i = 0; i < units.size(); ++characters) {
    std::uint32_t codePoint = 0;
    if (!bytes::NextUtf8(units, i, codePoint)) return "the units are not UTF-8";
    if (codePoint < 0x20 || codePoint == 0x7F) return "the units hold a control character";
  }
  if (characters == 0) return "the units are empty";
  if (characters > kUnitsMaxLength) {
    return "the units are " + std::to_string(characters) + " characters long; at most " +
           std::to_string(kUnitsMaxLength);
  }
  return {};
}

std::string ScaleProblem(const LinearScale& scale) {
  if (!std::isfinite(scale.scale) || scale.scale == 0.0) {
    return "the scale is " + NumberText(scale.scale) + "; a scale is a finite number other than 0";
  }
  if (!std::isfinite(scale.offset)) return "the offset is " + NumberText(scale.offset) + "; it must be finite";
  // Empty units pass here, though UnitsProblem refuses them.
  if (!scale.units.empty()) return UnitsProblem(scale.units);
  return {};
}

}  // namespace program
