// The root window's size and the primary monitor, read from the server
// once and then kept up to date from its events (ConfigureNotify on the
// root, which also comes when RandR monitors change; RandR's screen-change
// and output/CRTC notifies), so that asking for them costs no round trip
// while nothing changes.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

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

  // The size kept may be stale (a capture found the root smaller): the
  // next size() reads it again.
  void forgetSize();

  // An event read from the connection; returns whether it said the root's
  // size or the monitors changed.
  bool handle(Connection& conn, const xcb_generic_event_t* event);

  // How many times the server said the monitors, or what their record
  // holds besides (the work area, the current desktop, Xft.dpi), changed,
  // once the events are selected (size() or primaryMonitor() selects
  // them): a record read while this stays the same is still true.
  uint64_t monitorChanges() const { return monitorChanges_.load(); }

 private:
  // handle() but for the count: whether `event` said the root's size or
  // the monitors changed.
  bool screenChanged(Connection& conn, const xcb_generic_event_t* event);
  // Caller holds mutex_.
  bool watch(Connection& conn);
  bool readSize(Connection& conn);
  void readMonitors(Connection& conn);

  std::mutex mutex_;
  bool watching_ = false;
  bool sizeKnown_ = false;
  bool monitorsKnown_ = false;
  Size size_;
  std::optional<MonitorEdges> primary_;
  std::atomic<uint64_t> monitorChanges_{0};
};

}  // namespace x11
}  // namespace desktop
