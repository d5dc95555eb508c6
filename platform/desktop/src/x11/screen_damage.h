// The DAMAGE extension on the root window: the rectangles the server
// reports drawn, as they come, for the watchers of the screen.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <vector>

#include "desktop/damage.h"

namespace desktop {
namespace x11 {

class Connection;

class ScreenDamage {
 public:
  // Asks the server to report every rectangle drawn on the root (raw
  // rectangles: no region to subtract). Null when DAMAGE is missing.
  static std::unique_ptr<ScreenDamage> start(Connection& conn);

  // Takes `event` if it is one of DAMAGE's; returns whether it was. Its
  // area reaches the listeners at the next publish().
  bool handle(const xcb_generic_event_t& event);
  // The root's size or the monitors changed: all of the screen may show
  // something else (a monitor's area, what lies off a shrunk root), which
  // DAMAGE does not report.
  void screenChanged();
  // Hands the areas taken since the last call to the listeners, with
  // their pixels read first when they are few (a cursor, a clock): the
  // thread that took the reports is awake already, and the watcher that
  // wakes next then reads nothing from the server. Returns whether it
  // read from the server.
  bool publish(Connection& conn);
  // Wakes the listeners without damage: the connection broke.
  void wakeAll() { hub_.wakeAll(); }

  std::unique_ptr<DamageListener> listen() { return hub_.listen(); }
  bool listened() const { return hub_.listened(); }
  // Stops the server's reports.
  void stop(Connection& conn);

 private:
  uint8_t notifyEvent_ = 0;
  uint32_t damage_ = 0;
  std::vector<Rect> taken_;  // since the last publish()
  // The last report taken said more of its drawing follow.
  bool drawingUnfinished_ = false;
  DamageHub hub_;
};

}  // namespace x11
}  // namespace desktop
