// Timing for the live-display benchmarks: the median of repeated runs with
// their spread, and the page faults each run took.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

struct Figure {
  double median = 0, min = 0, max = 0;  // milliseconds
  double faults = 0;                    // minor page faults per run
};

inline long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Times `runs` calls of f() after `warmup` untimed ones.
template <typename F>
Figure measure(int runs, F&& f, int warmup = 3) {
  for (int i = 0; i < warmup; ++i) f();
  std::vector<double> ms;
  const long faultsBefore = minorFaults();
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(
                     std::chrono::steady_clock::now() - start)
                     .count());
  }
  Figure fig;
  fig.faults = static_cast<double>(minorFaults() - faultsBefore) / runs;
  std::sort(ms.begin(), ms.end());
  fig.median = ms.size() % 2 ? ms[ms.size() / 2]
                             : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  fig.min = ms.front();
  fig.max = ms.back();
  return fig;
}

// One line as JSON, for the driver script to read.
inline void printFigure(const char* name, const Figure& f) {
  std::printf(
      "{\"name\":\"%s\",\"median\":%.4f,\"min\":%.4f,\"max\":%.4f,"
      "\"faults\":%.1f}\n",
      name, f.median, f.min, f.max, f.faults);
}

}  // namespace bench
