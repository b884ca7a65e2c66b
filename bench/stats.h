// The clock and the summaries every benchmark here reports with.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::int64_t NowNs()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A point of the steady clock in nanoseconds, as NowNs gives the present.
inline std::int64_t Ns(std::chrono::steady_clock::time_point t)
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

inline std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* fmt, ...)
{
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// One row of a figures table, out at once, so that a run cut short still shows what it measured.
inline void Row(const std::string& where, const std::string& what, const std::string& figures)
{
  std::printf("| %s | %s | %s |\n", where.c_str(), what.c_str(), figures.c_str());
  std::fflush(stdout);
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
