// The sizes a window manager gives a client under its WM_NORMAL_HINTS.
#pragma once

#include <cstdint>

namespace desktop {
namespace x11 {

// One axis of WM_NORMAL_HINTS: each value counts only where its flag is set.
struct AxisHints {
  bool hasMin, hasMax, hasBase, hasInc;
  int32_t min, max, base, inc;
};

// A client size as a window manager gives it under the hints `a`: within
// the minimum and maximum (a maximum of 0 is none), then base plus a whole
// number of increments (rounded down, but not below the minimum). The base
// stands in for a missing minimum, and the minimum for a missing base. At
// least 1.
uint32_t allowedSize(uint32_t size, const AxisHints& a);

}  // namespace x11
}  // namespace desktop
