// sway's tree read for how it stacks X windows: floating above tiled, the
// last floating on top, a fullscreen container above both; trees that are
// not sway's change nothing. And for the native Wayland window a
// container's id names.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sway_stacking.h"

namespace {

using desktop::Window;
using desktop::wayland::nativeWindowOfTree;
using desktop::wayland::orderByStacking;
using desktop::wayland::shownOfTree;
using desktop::wayland::stackingOfTree;

std::vector<uint32_t> ordered(const std::string& tree,
                              const std::vector<uint32_t>& xOrder) {
  std::vector<Window> windows;
  for (uint32_t handle : xOrder) {
    Window w;
    w.handle = handle;
    windows.push_back(w);
  }
  orderByStacking(windows, stackingOfTree(tree));
  std::vector<uint32_t> handles;
  for (const Window& w : windows) handles.push_back(w.handle);
  return handles;
}

// A workspace (which sway marks fullscreen_mode 1 itself) with tiled 1 and
// 2, floating 3 then 4 (4 drawn on top), and a second output's workspace
// whose tiled 6 is fullscreen. 5 is a Wayland client's window (no X id);
// 9 is not in the tree.
constexpr char kTree[] = R"({"type": "root", "fullscreen_mode": 0, "nodes": [
  {"type": "output", "nodes": [{"type": "workspace", "fullscreen_mode": 1,
    "nodes": [{"type": "con", "window": 1, "fullscreen_mode": 0},
              {"type": "con", "nodes": [{"type": "con", "window": 2}]},
              {"type": "con", "window": null}],
    "floating_nodes": [
      {"type": "floating_con", "window": 3, "fullscreen_mode": 0},
      {"type": "floating_con", "nodes": [{"type": "con", "window": 4}]}]}]},
  {"type": "output", "nodes": [{"type": "workspace", "fullscreen_mode": 1,
    "nodes": [{"type": "con", "window": 6, "fullscreen_mode": 1}]}]}]})";

TEST(SwayStacking, FullscreenThenFloatingLastFirstThenTiledInXOrder) {
  // The X server's order: as focus left it.
  EXPECT_EQ(ordered(kTree, {1, 9, 3, 2, 4, 6}),
            (std::vector<uint32_t>{6, 4, 3, 1, 9, 2}));
  EXPECT_EQ(ordered(kTree, {2, 6, 1, 4, 3}),
            (std::vector<uint32_t>{6, 4, 3, 2, 1}));
}

TEST(SwayStacking, WhatIsNoSwayTreeKeepsTheXOrder) {
  const std::vector<uint32_t> xOrder{1, 3, 2};
  for (const std::string tree :
       {"", "not json", "[1, 2]", "{\"nodes\": 7}",
        R"({"floating_nodes": [{"window": -3}, {"window": 4294967296}]})"}) {
    SCOPED_TRACE(tree);
    EXPECT_EQ(ordered(tree, xOrder), xOrder);
  }
}

TEST(SwayStacking, ATreeNestedFarDeeperThanSwayMakesIsHarmless) {
  std::string tree;
  for (int i = 0; i < 100000; ++i) tree += R"({"nodes": [)";
  tree += R"({"window": 1})";
  for (int i = 0; i < 100000; ++i) tree += "]}";
  EXPECT_EQ(ordered(tree, {2, 1}), (std::vector<uint32_t>{2, 1}));
}

// Two outputs, the first showing workspace "2" (X windows 21 tiled in a
// split and 22 floating) over "1" (11), the second "3" (31), and the
// scratchpad's (41), which sway never shows.
constexpr char kWorkspaces[] = R"({"type": "root", "nodes": [
  {"type": "output", "name": "__i3", "nodes": [{"type": "workspace",
    "name": "__i3_scratch", "floating_nodes": [{"window": 41}]}]},
  {"type": "output", "current_workspace": "2", "nodes": [
    {"type": "workspace", "name": "1", "nodes": [{"window": 11}]},
    {"type": "workspace", "name": "2",
     "nodes": [{"type": "con", "nodes": [{"window": 21}]}],
     "floating_nodes": [{"window": 22}]}]},
  {"type": "output", "current_workspace": "3", "nodes": [
    {"type": "workspace", "name": "3", "nodes": [{"window": 31}]}]}]})";

TEST(SwayStacking, EachXWindowsWorkspaceShownOrNot) {
  const std::unordered_map<uint32_t, bool> shown = shownOfTree(kWorkspaces);
  EXPECT_EQ(shown,
            (std::unordered_map<uint32_t, bool>{
                {41, false}, {11, false}, {21, true}, {22, true}, {31, true}}));
  // What is not sway's tree names no window, or none shown.
  const struct {
    const char* tree;
    std::unordered_map<uint32_t, bool> shown;
  } odd[] = {
      {"", {}},
      {"not json", {}},
      {"[1]", {}},
      {R"({"nodes": 7})", {}},
      {R"({"nodes": [{"current_workspace": "2", "nodes": [{"name": 2,
          "nodes": [{"window": 5}]}]}]})",
       {{5, false}}},
  };
  for (const auto& c : odd) {
    SCOPED_TRACE(c.tree);
    EXPECT_EQ(shownOfTree(c.tree), c.shown);
  }
}

// Containers by id: 7 a native window, 8 an X window's, 9 a split
// holding them, 11 a floating native window that set no app_id.
constexpr char kViews[] = R"({"id": 1, "type": "root", "nodes": [
  {"id": 3, "type": "output", "nodes": [{"id": 4, "type": "workspace",
    "nodes": [{"id": 9, "type": "con", "nodes": [
      {"id": 7, "type": "con", "shell": "xdg_shell", "app_id": "foot",
       "name": "shell", "window": null},
      {"id": 8, "type": "con", "shell": "xwayland", "app_id": null,
       "name": "xterm", "window": 4194305}]}],
    "floating_nodes": [{"id": 11, "type": "floating_con",
      "shell": "xdg_shell", "app_id": null, "name": "float"}]}]}]})";

TEST(SwayStacking, ANativeWindowByItsContainersId) {
  const struct {
    uint32_t id;
    bool native;
    const char* appId;
    const char* title;
  } cases[] = {
      {7, true, "foot", "shell"}, {11, true, "", "float"},  {8, false, "", ""},
      {9, false, "", ""},         {4194305, false, "", ""}, {4, false, "", ""},
      {12, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto found = nativeWindowOfTree(kViews, c.id);
    ASSERT_EQ(found.has_value(), c.native);
    if (!found) continue;
    EXPECT_EQ(found->appId, c.appId);
    EXPECT_EQ(found->title, c.title);
  }
  for (const std::string tree : {"", "not json", "[7]", R"({"id": "7"})"}) {
    SCOPED_TRACE(tree);
    EXPECT_FALSE(nativeWindowOfTree(tree, 7));
  }
}

}  // namespace
