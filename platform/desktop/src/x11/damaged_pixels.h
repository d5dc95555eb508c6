// The pixels of areas just reported drawn, read on the thread that took
// the reports, so that a watcher finds them read when it wakes.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "desktop/damage.h"

namespace desktop {
namespace x11 {

class Connection;

// Reads each of `areas` (root coordinates) from the root through the
// connection's MIT-SHM segment, every request sent before the first reply
// is awaited: one round trip for them all. Element i holds areas[i]'s
// pixels, or null where they cannot be read that way (an area not wholly
// on the root, a pixel format other than 32-bit blue, green, red, x, no
// MIT-SHM, an X error): the watcher then reads that area itself.
// *answered is set to the sequence number of the last of its requests
// the server answered, nullopt when it answered none.
std::vector<std::shared_ptr<const DamagedPixels>> readDamagedPixels(
    Connection& conn, const std::vector<Rect>& areas,
    std::optional<unsigned int>* answered);

}  // namespace x11
}  // namespace desktop
