// Captures through the ScreenCast portal, for compositors without
// screencopy: one screen-cast session per process, opened on the first
// capture, whose PipeWire streams (one per monitor) keep their latest
// frame; a capture copies the latest frame of each into its place. Each
// new frame's damage (the areas its producer says changed since the frame
// before, or its whole place) is reported to the watchers' hub.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "desktop/damage.h"
#include "desktop/scene.h"

namespace desktop {
namespace wayland {

class PortalCapture {
 public:
  // `damage` (null: none) hears of every change the streams carry; it
  // outlives the capture.
  explicit PortalCapture(DamageHub* damage = nullptr);
  ~PortalCapture();
  // As Source::capture. The first call opens the session: the portal may
  // ask the user which screens to share (once: the permission is kept
  // through a restore token in $XDG_STATE_HOME/ombrix). False, with the
  // reason written to standard error once, when the portal is missing, the
  // user refuses (then for the rest of the process, without asking again),
  // or no frame comes within the wait bound.
  bool capture(const Rect& area, uint8_t* pixels, size_t stride);
  // Why the last capture failed, as written to standard error; empty after
  // one that succeeded.
  const std::string& failure() const { return failure_; }
  // Whether the user refused to share the screen (every capture fails).
  bool refused() const { return refused_; }
  // Whether the last capture failed because the portal, or the user in its
  // dialog, did not answer in time, or its streams sent no frame in time
  // (a later capture asks again).
  bool unanswered() const { return unanswered_; }

  // The open session and its streams (defined where they are made).
  struct Session;

 private:
  DamageHub* const damage_;
  std::unique_ptr<Session> session_;
  // Notes `why`, writing it to standard error unless it is the reason
  // already given; returns false.
  bool fail(std::string why);

  std::string failure_;
  bool refused_ = false;
  bool unanswered_ = false;
};

}  // namespace wayland
}  // namespace desktop
