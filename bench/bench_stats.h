// What the benchmarks report of their samples.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

// The middle sample (the upper one of an even count).
inline double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace bench
