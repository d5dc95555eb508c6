// The ScreenCast portal (org.freedesktop.portal.ScreenCast on the session
// bus): the requests that open a screen-cast session of the monitors the
// user shares, each answered by a Response signal on a request object.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace desktop {
namespace wayland {

// Whether the session bus has the portal with screen casts (running, or one
// that D-Bus can start).
bool portalAvailable();

// A monitor the portal shares: its PipeWire node and its place in the
// compositor's logical coordinates (a size of 0 when the portal gives none).
struct SharedMonitor {
  uint32_t node = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// An open screen-cast session; destroying it closes the session.
class ScreenCastSession {
 public:
  // Opens one: CreateSession, SelectSources (monitors, several allowed, the
  // permission kept until revoked, with the restore token kept from the
  // last session), Start (where the portal may ask the user), then
  // OpenPipeWireRemote. Null, with *why set, when it cannot be had;
  // *refused set too when the user refused, *unanswered when the portal
  // (or the user, in its dialog) did not answer in time. A kept token the
  // portal will not take (SelectSources or Start failing with it) is forgotten,
  // and a new session asks the user afresh, once.
  static std::unique_ptr<ScreenCastSession> open(std::string* why,
                                                 bool* refused,
                                                 bool* unanswered);
  ~ScreenCastSession();
  ScreenCastSession(const ScreenCastSession&) = delete;
  ScreenCastSession& operator=(const ScreenCastSession&) = delete;

  const std::vector<SharedMonitor>& monitors() const { return monitors_; }
  // The connection to PipeWire that reaches the monitors' nodes, the
  // caller's to close from then on; -1 after the first call.
  int takePipeWireFd();

 private:
  ScreenCastSession() = default;
  // One try at open, sending `restore` unless it is empty; *tokenRefused
  // set when it failed in a way the token may be the cause of.
  static std::unique_ptr<ScreenCastSession> open(const std::string& restore,
                                                 std::string* why,
                                                 bool* refused,
                                                 bool* unanswered,
                                                 bool* tokenRefused);
  struct BusDeleter {
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
  };
  std::unique_ptr<sd_bus, BusDeleter> bus_;
  std::string handle_;
  std::vector<SharedMonitor> monitors_;
  int fd_ = -1;
};

}  // namespace wayland
}  // namespace desktop
