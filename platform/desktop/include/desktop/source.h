// The desktop the stand-in platforms show, behind one interface: what their
// calls report (the virtual screen, the primary monitor, the windows, the
// pixels) and what their calls change (a window's place, its opacity).
//
// Two kinds of source implement it: a scene (a scene file or the built-in
// scene, composed in memory) and a live X11 display. What only one platform
// means (extended styles and the layered rule, the desktop window's handle,
// the macOS sharing state) lives in that platform's stand-in or in the
// window record, never here.
//
// Threads: every method may be called from any thread at any time; captures
// run on worker-pool threads while the JavaScript thread walks and moves
// windows. Each source serialises what must be serialised itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/damage.h"
#include "desktop/export.h"
#include "desktop/scene.h"

namespace desktop {

// A rectangle given by its edges, as the desktop window's rectangle is.
// Edges are kept as given: right may lie left of left.
struct Edges {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The virtual screen: the bounding rectangle of every monitor, in screen
// coordinates, and the display's depth.
struct Screen {
  Rect bounds;
  int bitsPerPixel = 32;  // 16, 24 or 32
  // A 16-bit display of 5 bits a channel (an X server at depth 15), where
  // other 16-bit displays are 5-6-5.
  bool fiveFiveFive = false;
};

class DESKTOP_EXPORT Source {
 public:
  virtual ~Source() = default;

  // The virtual screen; nullopt while there is no display (a live display
  // that went away). A call after that may find it again.
  virtual std::optional<Screen> screen() = 0;

  // The primary monitor's rectangle (on Windows, the desktop window's);
  // nullopt while there is no display.
  virtual std::optional<Edges> primaryMonitor() = 0;

  // What the desktop is: "scene", "x11" or "wayland".
  virtual const char* kind() const = 0;

  // The monitors, in the order the display gives them; empty while there
  // is no display. The default is the one monitor primaryMonitor() gives,
  // named "primary", for a source that knows no more.
  virtual std::vector<Monitor> monitors();

  // The top-level windows, topmost first, as they stood at one moment. A
  // window destroyed while the snapshot was made is either left out or kept
  // with `gone` set (its handle known, its rectangle and names not to be
  // read). Empty while there is no display.
  virtual std::vector<Window> windows() = 0;

  // What windowsWith reads of each window beyond its handle, bounds and
  // visibility. A live source reads only what is asked for; a scene gives
  // everything whatever is asked.
  struct WindowDetails {
    bool className = true;
    bool title = true;
    bool owner = true;
  };

  // windows(), reading only `wanted` of what each window has.
  virtual std::vector<Window> windowsWith(const WindowDetails& wanted);

  // The window `handle` names (by its 32 bits), as it stands now; nullopt
  // when there is none, it is gone, or there is no display. Where several
  // windows share a handle, the topmost of them.
  virtual std::optional<Window> window(uint32_t handle) = 0;

  // Copies what the screen shows over `area` (screen coordinates, not
  // empty) into `pixels`, which the caller owns: area.height rows, top row
  // first, `stride` bytes apart (at least 4 × area.width), each pixel the
  // bytes blue, green, red, x (x unspecified). Parts of the area outside the
  // virtual screen are black. Returns false when the display cannot be read;
  // the pixels are then unspecified. Nothing is kept of `pixels` after the
  // call.
  virtual bool capture(const Rect& area, uint8_t* pixels, size_t stride) = 0;

  // As capture, but each pixel the bytes red, green, blue, 255 (black
  // outside the virtual screen is 0, 0, 0, 255). The default captures and
  // turns the pixels in place; a source that can turn them while it copies
  // them does so in the one pass.
  virtual bool captureRgba(const Rect& area, uint8_t* pixels, size_t stride);

  // Memory for a bitmap that screen captures will be copied into: `size`
  // bytes (more than 0), contents unspecified; null when none can be had.
  // A source that captures faster into memory of its own (a live display's
  // shared segment, written by the server in place) gives that; the default
  // is the C heap. The memory is the caller's until the last reference
  // drops; it may outlive the source's connection, never the source.
  virtual std::shared_ptr<uint8_t> surfaceMemory(size_t size);

  // `size` bytes from the C heap, as surfaceMemory gives by default.
  static std::shared_ptr<uint8_t> heapMemory(size_t size);

  // What captureWindow made of a window.
  enum class WindowFrame {
    kRead,         // the pixels hold the window's frame
    kGone,         // no window has the handle (any more)
    kResized,      // its size is no longer `bounds`': read window() again
    kUnsupported,  // this display cannot read a window's own contents
    kNoDisplay,    // the display cannot be read
  };

  // Whether captureWindow can read windows here (false: it gives
  // kUnsupported, and lastSourceFailure() says why).
  virtual bool canCaptureWindows();

  // Copies what the window shows of itself, frame included, as if nothing
  // covered it, into `pixels`: bounds.height rows, `stride` bytes apart,
  // each pixel blue, green, red, x, where `bounds` is the window's
  // rectangle as window() gave it. A failure other than kGone sets
  // lastSourceFailure(). The default gives kUnsupported.
  virtual WindowFrame captureWindow(uint32_t handle, const Rect& bounds,
                                    uint8_t* pixels, size_t stride);

  // The scale (device pixels per screen unit) captureWindow's pixels of a
  // window at `bounds` are drawn at, where it is not that of the monitors
  // under it (a Wayland session's X clients draw at the X server's);
  // nullopt (the default): the monitors'.
  virtual std::optional<double> windowScale(const Rect& bounds);

  // Why the window `handle` names cannot be captured, where the desktop
  // knows a window by that handle that it neither lists nor reads (a
  // Wayland compositor's own id of a native window); empty (the default)
  // otherwise.
  virtual std::string unreadableWindow(uint32_t handle);

  // A listener of what changes on the screen, for a watch; null when the
  // source cannot say (the default), and the watch is then unsupported.
  virtual std::unique_ptr<DamageListener> listenForDamage();

  // Places the window's whole rectangle (frame included) at `bounds`.
  // Returns false when no window has the handle or there is no display. A
  // live source returns once the display shows the new place or a bounded
  // time has passed; a window manager may place the window elsewhere.
  virtual bool moveWindow(uint32_t handle, const Rect& bounds) = 0;

  // Shows the window with the constant opacity `alpha` (255 opaque, 0
  // transparent), or without any (nullopt). Returns false when no window
  // has the handle or there is no display.
  virtual bool setOpacity(uint32_t handle, std::optional<uint8_t> alpha) = 0;

  // The faults the stand-ins inject into their calls: a scene's own, none
  // for a live display. Fixed for the source's life, so read without a lock.
  virtual const Faults& faults() const;
};

// The process's source, chosen once on first use by OMBRIX_DESKTOP (a scene
// file's path, "x11", "builtin", or unset/empty for the user's own desktop:
// their Wayland session where it can be captured, else x11 when DISPLAY
// opens, else none). Null when the chosen desktop cannot be had (a scene
// file that cannot be read, a display that cannot be opened, no display):
// the stand-ins then behave as a platform without a display. The reason is
// written to standard error once. Never destroyed: a capture may still run
// on a pool thread while the process exits.
DESKTOP_EXPORT Source* currentSource();

// Why currentSource() is null: the line it wrote to standard error, without
// the "ombrix: " prefix (e.g. "scene file s.json: field \"windws\": unknown
// key"). Empty when the desktop could be had. Chooses the desktop first if
// no call has yet.
DESKTOP_EXPORT const std::string& currentSourceError();

// Why the calling thread's last failed call to a source failed, where the
// source can say more than that it failed (a display that stopped
// answering, a screen that cannot be read there); empty otherwise. Sources
// set it when a call fails and clear it when a capture succeeds; the
// stand-ins read it for the platform's error text.
DESKTOP_EXPORT const std::string& lastSourceFailure();
DESKTOP_EXPORT void setLastSourceFailure(std::string why);
// What kind of failure that was, where a caller may act on it: the user or
// the system would not let the screen be read (a screen-sharing dialog
// cancelled), or the desktop did not answer within the bound (it may
// later).
enum class FailureKind { kOther, kRefused, kTimedOut };
DESKTOP_EXPORT FailureKind lastSourceFailureKind();
DESKTOP_EXPORT void setLastSourceFailure(std::string why, FailureKind kind);

// Makes currentSource() return `source` (or, with null, the process's own
// source again). For tests; see win32_testing::ScopedScene.
DESKTOP_EXPORT void overrideCurrentSource(Source* source);

}  // namespace desktop
