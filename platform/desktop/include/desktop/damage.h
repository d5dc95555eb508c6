// What changed on a desktop, for the watchers of its screen: each watcher
// has a listener of its own and takes the areas changed since it last
// looked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "desktop/export.h"
#include "desktop/scene.h"

namespace desktop {

class DESKTOP_EXPORT DamageListener {
 public:
  virtual ~DamageListener() = default;

  // Appends to *damage the areas (screen coordinates) that changed since
  // the last call, or since the listener was made. Never blocks. False when
  // the display went away; *damage is then unchanged.
  virtual bool take(std::vector<Rect>* damage) = 0;

  // Whether the listener keeps the pixels its damage came with (a
  // compositor's copies of its outputs), which read() then gives; a
  // listener that does not leaves the reads to its source's capture().
  virtual bool holdsPixels() const { return false; }

  // Copies what the newest pixels the listener keeps show over `area` into
  // `pixels`, as Source::captureRgba does (red, green, blue, 255), and sets
  // *shown to the parts of `area` an output shows (the rest is black).
  // False when it keeps none.
  virtual bool read(const Rect& /*area*/, uint8_t* /*pixels*/,
                    size_t /*stride*/, std::vector<Rect>* /*shown*/) {
    return false;
  }

  // The screen and its monitors as the listener last heard them, where it
  // keeps a connection whose events tell each change as it comes (a
  // compositor's watch): the area its frames cover, found without asking
  // the display anything. False where it keeps none, or knows no output.
  // Never blocks.
  virtual bool layout(Rect* /*screen*/, std::vector<Monitor>* /*monitors*/) {
    return false;
  }

  // Has `wake` called each time take() may have more to give: an area
  // changed, or the display went away. Called from any thread, possibly
  // under the source's locks: it may only signal, never call back into
  // the listener or the source. Set once, before the first take(); never
  // called once the listener is destroyed.
  virtual void setWake(std::function<void()> wake) = 0;
};

// Adds `area` to `list`, keeping the list short: past kMaxDamageRects the
// list becomes its bounding rectangle, which covers everything it held (a
// watcher re-reads more, never less). Empty areas are dropped.
constexpr size_t kMaxDamageRects = 64;
DESKTOP_EXPORT void addDamage(std::vector<Rect>* list, const Rect& area);

// The listeners of a source that knows its own changes (a scene): the
// source reports each change once, every listener receives it.
class DESKTOP_EXPORT DamageHub {
 public:
  DamageHub();
  // Reports `area` changed to every listener alive, and wakes them.
  void add(const Rect& area);
  // Wakes every listener without adding damage: the display went away,
  // which their take() then finds.
  void wakeAll();
  std::unique_ptr<DamageListener> listen();
  // Whether any listener is alive.
  bool listened() const;

  // Each listener's pending areas (defined with the listeners).
  struct Listeners;

 private:
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace desktop
