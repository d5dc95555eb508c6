// What sway's tree says of its windows that XWayland cannot: the order it
// draws its X clients in (floating windows above tiled ones and a
// fullscreen one above both, whatever the X server's own stacking, which
// follows focus: under XWayland neither the root's children nor
// _NET_CLIENT_LIST_STACKING says what the screen shows), which of its
// workspaces are shown, and its native Wayland windows. Its IPC socket
// (SWAYSOCK, which sway sets for the programs it starts) tells.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/scene.h"

namespace desktop {
namespace wayland {

// For each X window in sway's tree `tree` (get_tree's answer; its client
// window's id), how high sway draws it: a window of greater rank is drawn
// above one of lower rank; tiled windows share one rank (they do not
// overlap). Empty when it is not such a tree.
std::unordered_map<uint32_t, uint64_t> stackingOfTree(const std::string& tree);

// sway's tree (get_tree's answer, as the IPC socket SWAYSOCK names gives
// it within `wait`); empty when SWAYSOCK is unset or sway does not answer.
std::string swayTree(std::chrono::milliseconds wait);

// For each X window in sway's tree `tree`, whether the workspace it is on
// is shown now (the current one of its output; never the scratchpad's).
std::unordered_map<uint32_t, bool> shownOfTree(const std::string& tree);

// A native Wayland window of sway's (one no X window backs), named by
// its container's id in sway's tree.
struct NativeWindow {
  std::string appId;  // empty when it set none
  std::string title;
};

// The native Wayland window whose container `id` names in sway's tree; nullopt
// when no window's container has that id, it is an X window's, SWAYSOCK is
// unset or sway does not answer within `wait`.
std::optional<NativeWindow> swayNativeWindow(uint32_t id,
                                             std::chrono::milliseconds wait);

// The same, in the tree `tree` (get_tree's answer).
std::optional<NativeWindow> nativeWindowOfTree(const std::string& tree,
                                               uint32_t id);

// Orders `windows` (topmost first, as the X server stacks them) by
// `ranks`, highest first; windows of one rank, and those sway does not
// name, keep the X server's order among them.
void orderByStacking(std::vector<Window>& windows,
                     const std::unordered_map<uint32_t, uint64_t>& ranks);

}  // namespace wayland
}  // namespace desktop
