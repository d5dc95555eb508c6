#include "output_layout.h"

#include <algorithm>
#include <cstdint>

namespace desktop {
namespace wayland {
namespace {

// An output as a monitor. Its pixels are the current mode's, as the output
// shows them (turned sideways by a transform of 90 or 270); its scale the
// ratio of those pixels to its logical width, which is the compositor's
// fractional scale where wl_output's own is rounded up to a whole number.
Monitor monitorOf(const Output& o, size_t index) {
  Monitor m;
  m.name = !o.name.empty() ? o.name : "output " + std::to_string(index + 1);
  m.bounds = o.logical;
  const bool sideways = knownTransform(o.transform) && o.transform % 2 == 1;
  m.pixelWidth = sideways ? o.modeHeight : o.modeWidth;
  m.pixelHeight = sideways ? o.modeWidth : o.modeHeight;
  m.scale = m.pixelWidth > 0 && o.logical.width > 0
                ? static_cast<double>(m.pixelWidth) / o.logical.width
                : o.scale;
  // wl_output turns anticlockwise, a monitor's rotation is clockwise.
  m.rotation =
      knownTransform(o.transform) ? ((4 - (o.transform & 3)) & 3) * 90 : 0;
  if (o.refreshMilliHz > 0) m.refreshRate = o.refreshMilliHz / 1000.0;
  return m;
}

}  // namespace

std::optional<Rect> boundsOf(const std::vector<Output*>& outputs,
                             std::string* why) {
  int64_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN,
          bottom = INT32_MIN;
  for (const Output* o : outputs) {
    left = std::min<int64_t>(left, o->logical.left);
    top = std::min<int64_t>(top, o->logical.top);
    right = std::max<int64_t>(right, o->logical.right());
    bottom = std::max<int64_t>(bottom, o->logical.bottom());
  }
  if (right - left > INT32_MAX || bottom - top > INT32_MAX) {
    *why = "places its outputs across " + std::to_string(right - left) + " x " +
           std::to_string(bottom - top) +
           " logical pixels, more than a screen's coordinates hold";
    return std::nullopt;
  }
  return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
              static_cast<int32_t>(right - left),
              static_cast<int32_t>(bottom - top)};
}

const Output* primaryOf(const std::vector<Output*>& outputs) {
  for (const Output* o : outputs) {
    if (o->logical.left == 0 && o->logical.top == 0) return o;
  }
  return outputs.front();
}

std::vector<Monitor> monitorsOf(const std::vector<Output*>& outputs) {
  std::vector<Monitor> monitors;
  if (outputs.empty()) return monitors;
  const Output* primary = primaryOf(outputs);
  for (size_t i = 0; i < outputs.size(); ++i) {
    monitors.push_back(monitorOf(*outputs[i], i));
    monitors.back().primary = outputs[i] == primary;
  }
  return monitors;
}

bool layoutOf(const std::vector<Output*>& outputs, Rect* screen,
              std::vector<Monitor>* monitors) {
  if (outputs.empty()) return false;
  std::string why;
  const std::optional<Rect> bounds = boundsOf(outputs, &why);
  if (!bounds) return false;
  *screen = *bounds;
  *monitors = monitorsOf(outputs);
  return true;
}

}  // namespace wayland
}  // namespace desktop
