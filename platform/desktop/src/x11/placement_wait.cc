#include "placement_wait.h"

#include <thread>

namespace desktop {
namespace x11 {
namespace {

bool sameRect(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width &&
         a.height == b.height;
}

bool sameEdges(const Placement& a, const Placement& b) {
  return a.left == b.left && a.right == b.right && a.top == b.top &&
         a.bottom == b.bottom && a.border == b.border;
}

}  // namespace

std::optional<Placement> awaitPlacement(Connection& conn, xcb_window_t id,
                                        bool managed, const PlacementGoal& goal,
                                        Placement last,
                                        std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + bound;
  auto lastChange = Clock::now();
  bool changed = false;
  for (;;) {
    const std::optional<Placement> seen = placementOf(conn, id, managed);
    if (!seen) return std::nullopt;
    const Rect& r = seen->outer;
    const bool whole = sameEdges(*seen, goal.before);
    if (whole && (sameRect(r, goal.allowed) || sameRect(r, goal.asked))) {
      return seen;
    }
    const auto t = Clock::now();
    if (!sameRect(r, last.outer) || !sameEdges(*seen, last)) {
      last = *seen;
      lastChange = t;
      changed = true;
    } else if (changed && whole && t - lastChange >= kSettled) {
      return seen;
    }
    if (t >= deadline) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace x11
}  // namespace desktop
