// The seam every platform's backend of ombrix/desktop implements, and the
// plain records that cross it. Nothing here touches JavaScript: the
// binding turns these records into values, and captures run on pool
// threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

// A rectangle in screen coordinates (the units SetWindowRect takes); x and
// y may be negative.
struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The part of `a` inside `b`; all zero (width 0) when they do not meet.
// Edges are summed in 64 bits, so rectangles near the ends of the 32-bit
// range do not wrap.
inline Rect intersect(const Rect& a, const Rect& b) {
  const int64_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const int64_t right =
      std::min(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t bottom =
      std::min(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return {};
  return {static_cast<int32_t>(left), static_cast<int32_t>(top),
          static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}

// What the process's desktop offers, read without asking the user anything.
struct Capabilities {
  std::string session = "none";  // scene, x11, wayland, windows, macos, none
  std::string windows = "none";  // all, xwayland, none
  bool move = false;
  bool opacity = false;
  bool windowCapture = false;
  std::string permission = "not-needed";  // granted, denied, unknown,
                                          // not-needed
};

struct Monitor {
  std::string id;    // stable while the monitor is connected
  std::string name;  // the monitor's own name
  Rect bounds;
  std::optional<Rect> workArea;  // nullopt: unknown
  double scale = 1;
  int32_t pixelWidth = 0, pixelHeight = 0;
  int rotation = 0;                   // degrees clockwise
  std::optional<double> refreshRate;  // Hz; nullopt: unknown
  bool primary = false;
};

// A top-level window. A field the platform cannot give for this window is
// nullopt (the binding names it in `missing`); one it gives but that has no
// value (a window on no monitor) is nullopt too, and not missing.
struct WindowInfo {
  uint32_t handle = 0;  // the 32 bits SetWindowRect and SetWindowOpacity take
  std::optional<std::string> title, className;
  std::optional<std::string> appName, appPath;
  std::optional<int64_t> appPid;
  // The application bundle's identifier (com.apple.Notes): macOS only.
  // Other platforms have no bundles and leave it nullopt without naming it
  // missing.
  std::optional<std::string> appBundleId;
  Rect bounds;  // the whole window as the user sees it, frame included
  std::optional<Rect> contentBounds;
  std::optional<std::string> monitorId;  // the monitor showing most of it
  int32_t z = 0;                         // 0 the topmost
  std::optional<bool> minimized, maximized, fullscreen, focused;
  bool visible = true;
  std::optional<bool> onCurrentWorkspace;
  // Which of the optional fields the platform could not give.
  std::vector<std::string> missing;
};

struct WindowQuery {
  bool includeHidden = false;
  bool allWorkspaces = false;
};

// What a capture reads: the virtual screen, one monitor, one area, or one
// window's frame.
struct CaptureTarget {
  enum class Kind { kScreen, kMonitor, kRegion, kWindow };
  Kind kind = Kind::kScreen;
  std::string monitor;  // kMonitor: its id
  Rect region;          // kRegion: not empty
  uint32_t window = 0;  // kWindow: its handle
};

// A captured image: `height` rows of `stride` bytes, top row first, each
// pixel red, green, blue, alpha. Alpha is 255 where a monitor shows the
// pixel and 0 elsewhere (a region partly off every monitor). `pixels` comes
// from std::malloc and is the receiver's to free.
//
// An Image handed to capture() with `pixels` set offers that block for
// reuse: the backend reads into it when the capture has exactly its width,
// height and stride, and otherwise sets `pixels` to a new block, leaving
// the offered one to the caller.
struct Image {
  uint8_t* pixels = nullptr;
  size_t size = 0;
  int32_t width = 0, height = 0;
  size_t stride = 0;
  Rect bounds;  // what was read, in screen coordinates
  double scale = 1;
};

// The largest image a capture makes: 2^28 pixels (1 GiB of RGBA).
constexpr int64_t kMaxPixels = int64_t{1} << 28;

// Why a call failed: `code` one of the module's error codes (ERR_NO_DISPLAY,
// ERR_OUT_OF_BOUNDS, ...), `message` a sentence for the user.
struct Failure {
  std::string code;
  std::string message;
};

// Sets *failure to `code` and `message`; false, for returning.
bool fail(Failure* failure, const char* code, std::string message);

// Gives *image a new block for an image of `bounds`: rows 4 x width bytes
// apart, every byte 0 (transparent black) until drawn, from std::calloc;
// its other fields say so. A block *image offered is left to the caller.
// False with *failure set (ERR_OUT_OF_MEMORY) when there is no memory;
// *image is then as it was.
bool allocateImage(const Rect& bounds, double scale, Image* image,
                   Failure* failure);

// What changes on the screen, for one watch. Called from one thread at a
// time.
class DamageFeed {
 public:
  virtual ~DamageFeed() = default;
  // Appends the areas (screen coordinates) changed since the last call.
  // Never blocks. False with *failure set when the display went away.
  virtual bool take(std::vector<Rect>* damage, Failure* failure) = 0;
  // Reads `area` (within image->bounds) into image's pixels at its place,
  // as Backend::recapture does: from the pixels the feed's damage came with
  // where it keeps them (a compositor's copies), else from the screen.
  virtual bool read(const Rect& area, Image* image, Failure* failure);
  // The area `target` covers as the feed last heard the screen, where the
  // feed follows its changes itself (a compositor connection of its own):
  // a frame then asks the display nothing. False where it does not, or the
  // target is not found there; Backend::targetArea then says. Never blocks.
  virtual bool knownArea(const CaptureTarget& /*target*/, Rect* /*area*/) {
    return false;
  }
  // Has `wake` called each time take() may have more to give (new damage,
  // or the display gone), so that a watch waits without polling. Called
  // from any thread, possibly under the feed's own locks: it may only
  // signal, never call back into the feed. Set once, before the first
  // take(); never called once the feed is destroyed.
  virtual void setWake(std::function<void()> wake) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual Capabilities capabilities() = 0;

  // Every monitor, in the platform's order; empty without a desktop.
  virtual std::vector<Monitor> monitors() = 0;

  // The top-level windows, topmost first, every monitor. Any thread. A
  // window that cannot be read whole (gone meanwhile) is left out; none
  // fails the list. Empty without a desktop.
  virtual std::vector<WindowInfo> windows(const WindowQuery& query) = 0;

  // The window with `handle`, hidden or not; nullopt when there is none.
  virtual std::optional<WindowInfo> window(uint32_t handle) = 0;

  // Reads `target` into *image. Any thread. False with *failure set when it
  // cannot (*image is then left empty).
  virtual bool capture(const CaptureTarget& target, Image* image,
                       Failure* failure) = 0;

  // What watch() needs. A backend that cannot watch yet keeps these: each
  // fails with ERR_UNSUPPORTED.

  // The area `target` covers now, as capture() would read it. False with
  // *failure set as capture() would fail.
  virtual bool targetArea(const CaptureTarget& target, Rect* area,
                          Failure* failure);

  // Reads `area` (within image->bounds) into image's pixels at its place,
  // as capture() reads it, leaving the other pixels as they are. Any
  // thread.
  virtual bool recapture(const Rect& area, Image* image, Failure* failure);

  // A feed of what changes from now on; null with *failure set
  // (ERR_UNSUPPORTED, ERR_NO_DISPLAY) when the desktop cannot say.
  virtual std::unique_ptr<DamageFeed> damageFeed(Failure* failure);
};

// The process's backend, the platform's own (chosen by the build), made on
// first use and never destroyed: a capture may still run on a pool thread
// while the process exits.
Backend& platformBackend();

}  // namespace ombrix
