// One connection to a Wayland compositor and what it advertises: the
// outputs with their places, shared memory, and the screencopy manager.
//
// Not thread-safe: the Wayland source holds its lock over every use. Every
// wait is bounded; a compositor that does not answer within it marks the
// connection broken, and the source connects again on its next call.
#pragma once

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/scene.h"

struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_screencopy_manager_v1;

namespace desktop {
namespace wayland {

// A wl_shm buffer mapped into this process, kept between captures.
struct ShmBuffer {
  wl_buffer* buffer = nullptr;
  uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t format = 0, width = 0, height = 0, stride = 0;
  ~ShmBuffer();
};

// Whether `transform` is one of wl_output's eight (a compositor may send
// any number).
inline bool knownTransform(int32_t transform) {
  return transform >= WL_OUTPUT_TRANSFORM_NORMAL &&
         transform <= WL_OUTPUT_TRANSFORM_FLIPPED_270;
}

struct Output {
  uint32_t globalName = 0;  // the registry's name for it
  wl_output* output = nullptr;
  zxdg_output_v1* xdgOutput = nullptr;
  // The place and size in the compositor's logical coordinates, from
  // xdg-output; without it, wl_output's position and mode over its scale.
  Rect logical;
  bool hasLogicalPosition = false, hasLogicalSize = false;
  int32_t x = 0, y = 0, modeWidth = 0, modeHeight = 0, scale = 1;
  int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  int32_t refreshMilliHz = 0;  // the current mode's; 0: not said
  std::string name;            // xdg-output's name ("HEADLESS-1", "DP-2")
  // The buffer captures of this output are copied into; remade when the
  // frame's size or format changes.
  std::unique_ptr<ShmBuffer> capture;
  ~Output();
};

class Display {
 public:
  // Connects to the compositor's socket `name` (null: WAYLAND_DISPLAY) and
  // learns its globals and outputs. Null on failure, with *error saying why
  // and *unanswered (when given) set if the compositor took the connection
  // but did not answer within the bound.
  static std::unique_ptr<Display> open(const char* name, std::string* error,
                                       bool* unanswered = nullptr);
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Whether the connection has failed for good (the compositor went away,
  // a protocol error, or it stopped answering).
  bool broken() const;
  // Whether it broke by not answering in time (rather than going away).
  bool timedOut() const { return timedOut_; }

  // Waits until the compositor has handled every request sent so far and
  // its events are dispatched (outputs added or removed are then known).
  bool roundtrip();

  // Whether an output was announced whose place and size have not come
  // yet (they come one round trip after it).
  bool outputsPending() const;

  // Dispatches events until `done()` holds, for at most the wait bound.
  bool waitFor(const std::function<bool()>& done);

  // Sends the requests queued and dispatches the events that have come,
  // without waiting for more. False when the connection failed.
  bool dispatchWaiting();

  // The outputs, in the order the compositor announced them, each with a
  // known size.
  std::vector<Output*> outputs() const;
  // How many outputs the compositor has announced, sized or not.
  size_t announcedOutputs() const { return outputs_.size(); }

  wl_display* display() const { return display_; }
  wl_shm* shm() const { return shm_; }
  zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
  uint32_t screencopyVersion() const { return screencopyVersion_; }

  // Frees the outputs removed since the last call.
  void releaseRemoved() { removed_.clear(); }

  // A shared-memory buffer of `height` rows `stride` bytes apart; null when
  // none can be made.
  std::unique_ptr<ShmBuffer> makeBuffer(uint32_t format, uint32_t width,
                                        uint32_t height, uint32_t stride);

  // The registry's listener.
  static void global(void* data, wl_registry* registry, uint32_t name,
                     const char* interface, uint32_t version);
  static void globalRemove(void* data, wl_registry* registry, uint32_t name);

 private:
  Display() = default;
  void addXdgOutput(Output* output);
  // Reads and dispatches events once, waiting until `deadline` at most.
  bool dispatchOnce(std::chrono::steady_clock::time_point deadline);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  zxdg_output_manager_v1* xdgOutputs_ = nullptr;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  uint32_t screencopyVersion_ = 0;
  std::vector<std::unique_ptr<Output>> outputs_;
  // Outputs the compositor removed, kept until releaseRemoved(): a capture
  // in flight may still point at them.
  std::vector<std::unique_ptr<Output>> removed_;
  bool timedOut_ = false;
};

}  // namespace wayland
}  // namespace desktop
