// The clock and the summaries every benchmark here reports with.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

inline std::int64_t NowNs()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The nearest-rank percentile: p = 50 is the median, p = 100 the maximum. NaN when empty.
inline double Percentile(std::vector<double> values, double p)
{
  if (values.empty())
    return std::nan("");
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}
