// A Wayland connection's outputs as the desktop's screen and monitors: the
// source's answers and a watch's own view of the same, made one way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/scene.h"
#include "display.h"

namespace desktop {
namespace wayland {

// The bounding rectangle of `outputs`' logical places; none when it is
// wider or higher than a screen's coordinates reach, with *why saying so.
std::optional<Rect> boundsOf(const std::vector<Output*>& outputs,
                             std::string* why);

// The output taken as the primary monitor: the one at 0,0, else the first.
// `outputs` is not empty.
const Output* primaryOf(const std::vector<Output*>& outputs);

// The outputs as monitors, in their order, the primary one marked.
std::vector<Monitor> monitorsOf(const std::vector<Output*>& outputs);

// The screen and monitors `outputs` make; false when there are none or
// their bounds reach past a screen's coordinates.
bool layoutOf(const std::vector<Output*>& outputs, Rect* screen,
              std::vector<Monitor>* monitors);

}  // namespace wayland
}  // namespace desktop
