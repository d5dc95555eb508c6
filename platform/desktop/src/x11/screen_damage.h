// The DAMAGE extension on the root window: the rectangles the server
// reports drawn, as they come, for the watchers of the screen.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <optional>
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
  // area reaches the listeners through publish().
  bool handle(const xcb_generic_event_t& event);
  // The root's size or the monitors changed (told by the event numbered
  // `sequence`): all of the screen may show something else (a monitor's
  // area, what lies off a shrunk root), which DAMAGE does not report.
  void screenChanged(unsigned int sequence);
  // Hands what was taken to the listeners, a request's drawing at a time.
  // One request can be reported in many rectangles, and in several
  // reports (a move: the copy, then each window it uncovers repainted),
  // which a reader may see part of; all its reports carry one sequence
  // number, of the last request of ours the server had begun. So the
  // areas taken go out once a request of ours sent after them is
  // answered: every report numbered before it has come by then. When they
  // are few (a cursor, a clock) that request reads their pixels too, and
  // the watcher that wakes then reads nothing from the server. Returns
  // whether it waited for an answer (call again once the events that came
  // with it are taken, which ends the round).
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
  struct Report {
    Rect area;
    unsigned int sequence;
  };
  std::vector<Report> taken_;  // not yet published
  // The areas a publish() waits to hand on, the pixels read of them, and
  // the sequence number of the request answered after them; none when
  // nothing is waited for.
  struct Round {
    std::vector<Rect> areas;
    std::vector<std::shared_ptr<const DamagedPixels>> reads;
    std::optional<unsigned int> fence;
  };
  std::optional<Round> round_;
  DamageHub hub_;
};

}  // namespace x11
}  // namespace desktop
