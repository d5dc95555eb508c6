/*
 * Clamps a requested size, then snaps it to the increments, in 64 bits so no step overflows.
 */
#include "size_hints.h"

#include <algorithm>

namespace desktop {
namespace x11 {

uint32_t allowedSize(uint32_t size, const AxisHints& a) {
  const int64_t low = a.hasMin ? a.min : a.hasBase ? a.base : 1;
  const int64_t from = a.hasBase ? a.base : a.hasMin ? a.min : 0;
  int64_t s = std::max<int64_t>(size, low);
  if (a.hasMax && a.max > 0) s = std::min<int64_t>(s, a.max);
  if (a.hasInc && a.inc > 1 && s >= from) {
    s = from + (s - from) / a.inc * a.inc;
    // With base 4, minimum 20 and increment 10, size 20 snaps to 14, so one step gives 24.
    if (s < low) s += a.inc;
  }
  return static_cast<uint32_t>(std::max<int64_t>(1, s));
}

}  // namespace x11
}  // namespace desktop
