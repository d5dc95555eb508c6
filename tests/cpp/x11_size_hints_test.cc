// The client sizes a move waits for under WM_NORMAL_HINTS: what a window
// manager (openbox, as the live tests show) gives a terminal's grid, a
// fixed-size dialog and a window with only some hints set.
#include <gtest/gtest.h>

#include <cstdint>

#include "size_hints.h"

namespace {

using desktop::x11::allowedSize;
using desktop::x11::AxisHints;

struct SizeCase {
  const char* what;
  AxisHints hints;
  uint32_t asked;
  uint32_t allowed;
};

constexpr AxisHints kNone{false, false, false, false, 0, 0, 0, 0};
// A terminal's: base and minimum 20, steps of 6 (xterm's columns).
constexpr AxisHints kGrid{true, false, true, true, 20, 0, 20, 6};
// A fixed-size dialog's: minimum and maximum 150.
constexpr AxisHints kFixed{true, true, false, false, 150, 150, 0, 0};

const SizeCase kCases[] = {
    {"no hints: as asked", kNone, 203, 203},
    {"no hints, 0: one pixel", kNone, 0, 1},
    {"grid: rounded down onto it", kGrid, 203, 200},
    {"grid: on it", kGrid, 26, 26},
    {"grid: one short of the next step", kGrid, 31, 26},
    {"grid: below the minimum", kGrid, 12, 20},
    {"fixed: larger", kFixed, 190, 150},
    {"fixed: smaller", kFixed, 100, 150},
    {"maximum only", {false, true, false, false, 0, 200, 0, 0}, 300, 200},
    {"a maximum of 0 is none",
     {false, true, false, false, 0, 0, 0, 0},
     300,
     300},
    {"base, no minimum: the base is the least",
     {false, false, true, true, 0, 0, 10, 5},
     3,
     10},
    {"base, no minimum: steps from it",
     {false, false, true, true, 0, 0, 10, 5},
     23,
     20},
    {"minimum, no base: steps from it",
     {true, false, false, true, 15, 0, 0, 4},
     22,
     19},
    {"minimum above base: the next step at or above it",
     {true, false, true, true, 30, 0, 20, 6},
     31,
     32},
    {"a step of 1 rounds nothing",
     {true, false, true, true, 20, 0, 20, 1},
     203,
     203},
    {"a step without its flag counts for nothing",
     {true, false, true, false, 20, 0, 20, 6},
     203,
     203},
};

TEST(X11SizeHints, AllowedSizeIsWhatTheManagerGives) {
  for (const SizeCase& c : kCases) {
    EXPECT_EQ(allowedSize(c.asked, c.hints), c.allowed) << c.what;
  }
}

}  // namespace
