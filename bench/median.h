#pragma once

#include <algorithm>
#include <vector>

namespace tarvex::bench {

// The middle value of a benchmark's per-round figures (the upper middle for an even count).
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace tarvex::bench
