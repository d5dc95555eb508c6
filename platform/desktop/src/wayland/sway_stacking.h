// The order sway draws its X clients in. sway shows floating windows above
// tiled ones and a fullscreen one above both, whatever the X server's own
// stacking (which follows focus: under XWayland neither the root's
// children nor _NET_CLIENT_LIST_STACKING says what the screen shows). Its
// IPC socket (SWAYSOCK, which sway sets for the programs it starts) tells.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/scene.h"

namespace desktop {
namespace wayland {

// For each X window in sway's tree (its client window's id), how high sway
// draws it: a window of greater rank is drawn above one of lower rank;
// tiled windows share one rank (they do not overlap). Empty when
// SWAYSOCK is unset or sway does not answer within `wait`.
std::unordered_map<uint32_t, uint64_t> swayStacking(
    std::chrono::milliseconds wait);

// The ranks of sway's tree `tree` (get_tree's answer) as swayStacking
// gives them; empty when it is not such a tree.
std::unordered_map<uint32_t, uint64_t> stackingOfTree(const std::string& tree);

// Orders `windows` (topmost first, as the X server stacks them) by
// `ranks`, highest first; windows of one rank, and those sway does not
// name, keep the X server's order among them.
void orderByStacking(std::vector<Window>& windows,
                     const std::unordered_map<uint32_t, uint64_t>& ranks);

}  // namespace wayland
}  // namespace desktop
