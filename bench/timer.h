// The one timer every C++ benchmark uses: variants run in turn, round after
// round, so that a slow stretch of the machine lands on all of them alike;
// each variant's result is the median of its rounds with their range.
#pragma once

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Times of one variant in milliseconds: median, fastest and slowest round.
struct Spread {
  double median = 0, min = 0, max = 0;
};

inline Spread spreadOf(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  const double median =
      n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  return {median, times.front(), times.back()};
}

// Runs every variant once per round, in the order given, for `rounds`
// rounds (at least 1), and returns each variant's times in milliseconds,
// one per round, in that order (for a caller that merges rounds of several
// runs before taking their spread).
inline std::vector<std::vector<double>> interleavedTimes(
    int rounds, const std::vector<std::function<void()>>& variants) {
  std::vector<std::vector<double>> times(variants.size());
  for (int round = 0; round < std::max(rounds, 1); ++round) {
    for (size_t v = 0; v < variants.size(); ++v) {
      const auto start = std::chrono::steady_clock::now();
      variants[v]();
      const auto end = std::chrono::steady_clock::now();
      times[v].push_back(
          std::chrono::duration<double, std::milli>(end - start).count());
    }
  }
  return times;
}

// As interleavedTimes, returning each variant's spread.
inline std::vector<Spread> interleaved(
    int rounds, const std::vector<std::function<void()>>& variants) {
  std::vector<std::vector<double>> times = interleavedTimes(rounds, variants);
  std::vector<Spread> spreads;
  for (auto& t : times) spreads.push_back(spreadOf(std::move(t)));
  return spreads;
}

// "12.345 ms [12.101-13.020]": the median, then the range, in the unit the
// spread's values are in.
inline std::string format(const Spread& s, const char* unit = "ms") {
  char text[96];
  std::snprintf(text, sizeof text, "%8.3f %s [%.3f-%.3f]", s.median, unit,
                s.min, s.max);
  return text;
}

// The malloc mmap threshold every benchmark runs with: blocks of 1 MiB and
// more are mapped fresh and unmapped when freed, whatever was freed before.
// (glibc's default threshold slides up after each free of a mapped block,
// so which later allocation reuses warm heap pages, and which pays for
// fresh ones, would depend on the order of the variants.)
constexpr int kMmapThreshold = 1 << 20;
inline void fixMmapThreshold() { mallopt(M_MMAP_THRESHOLD, kMmapThreshold); }

// Minor page faults of this process so far (first touches of fresh pages).
inline long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace bench
