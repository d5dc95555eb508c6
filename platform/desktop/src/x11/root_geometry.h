// The root window's size, the primary monitor and the list of monitors,
// read from the server once and then kept up to date from its events
// (ConfigureNotify on the root, which also comes when RandR monitors
// change; RandR's screen-change and output/CRTC notifies; the root's
// properties the monitors' scale and work area come from), so that asking
// for them costs no round trip while nothing changes.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "desktop/scene.h"

namespace desktop {
namespace x11 {

class Connection;

// A rectangle by its edges, in root coordinates.
struct MonitorEdges {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Thread-safe. One per connection; the connection feeds it every event
// it reads (handle).
class RootGeometry {
 public:
  struct Size {
    int32_t width = 0, height = 0;
  };

  // The root's size. The first call selects the events that keep it up to
  // date and reads it; later calls read it again only after an event said
  // it changed without saying to what. Nullopt when the server did not
  // answer.
  std::optional<Size> size(Connection& conn);

  // The primary RandR monitor (else the first), read again only after the
  // server said the root, its outputs or CRTCs changed; nullopt when the server
  // has no RandR monitors, has none, or did not answer.
  std::optional<MonitorEdges> primaryMonitor(Connection& conn);

  // The monitors kept from the last read, unless an event said they
  // changed since: then nullopt, and *generation names this moment for
  // keepMonitors. Selects the events first, so that no change after the
  // call is missed.
  std::optional<std::vector<Monitor>> keptMonitors(Connection& conn,
                                                   uint64_t* generation);
  // Keeps `monitors`, read after keptMonitors gave `generation`, unless an
  // event has said since that they changed.
  void keepMonitors(std::vector<Monitor> monitors, uint64_t generation);

  // The size kept may be stale (a capture found the root smaller): the
  // next size() reads it again.
  void forgetSize();

  // An event read from the connection.
  void handle(Connection& conn, const xcb_generic_event_t* event);

 private:
  // Caller holds mutex_.
  bool watch(Connection& conn);
  bool readSize(Connection& conn);
  void readMonitors(Connection& conn);

  std::mutex mutex_;
  bool watching_ = false;
  bool watchingProperties_ = false;
  bool sizeKnown_ = false;
  bool monitorsKnown_ = false;
  Size size_;
  std::optional<MonitorEdges> primary_;
  // Counts the events that changed the monitors; the list is kept with the
  // count it was read at.
  uint64_t monitorChanges_ = 0;
  std::optional<std::vector<Monitor>> monitors_;
  uint64_t monitorsRead_ = 0;
};

}  // namespace x11
}  // namespace desktop
