// The monitors of a source that knows only its primary monitor, and those
// of a scene.
#include "desktop/scene_source.h"

namespace desktop {

namespace {

Monitor monitorOver(const Edges& edges, std::string name) {
  Monitor m;
  m.name = std::move(name);
  // Edges become origin and size: left -1280 and right 0 give a width of 1280. The work area and
  // refresh rate keep Monitor's defaults.
  m.bounds = {edges.left, edges.top, edges.right - edges.left,
              edges.bottom - edges.top};
  m.pixelWidth = m.bounds.width;
  m.pixelHeight = m.bounds.height;
  m.primary = true;
  return m;
}

}  // namespace

// A missing primary monitor, or one without positive width and height, gives an empty list.
std::vector<Monitor> Source::monitors() {
  const std::optional<Edges> primary = primaryMonitor();
  if (!primary || primary->right <= primary->left ||
      primary->bottom <= primary->top) {
    return {};
  }
  return {monitorOver(*primary, "primary")};
}

std::vector<Monitor> SceneSource::monitors() {
  // Held until the return value has been copied from the scene.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!scene_.monitors.empty()) return scene_.monitors;
  // A scene that lists no monitors gets one made from its desktop edges.
  const Edges desktop{scene_.desktopLeft, scene_.desktopTop,
                      scene_.desktopRight, scene_.desktopBottom};
  if (desktop.right <= desktop.left || desktop.bottom <= desktop.top) return {};
  return {monitorOver(desktop, "primary")};
}

}  // namespace desktop
