#include "window_list.h"

#include <xcb/res.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace desktop {
namespace x11 {
namespace {

// Frees an error XCB handed back, if any.
void drop(xcb_generic_error_t* e) { std::free(e); }

// Where a window's inside (within its border) begins on the root. Asked of
// the root towards the window, not the other way: the server then looks for
// a child under the point among the window's children (a client has few or
// none), not among the root's, which would cost as much as there are
// top-level windows.
xcb_translate_coordinates_cookie_t askOrigin(Connection& conn,
                                             xcb_window_t id) {
  return xcb_translate_coordinates(conn.xcb(), conn.root(), id, 0, 0);
}

// The placement from the window's geometry, where its inside begins on the
// root, and (when `frame` is set) the frame extents the window manager
// declared.
Placement placementFrom(const xcb_get_geometry_reply_t& geometry,
                        int64_t insideLeft, int64_t insideTop,
                        const xcb_ewmh_get_extents_reply_t* frame) {
  Placement p;
  p.border = geometry.border_width;
  // The window as seen includes its border.
  int64_t left = insideLeft - p.border;
  int64_t top = insideTop - p.border;
  int64_t width = int64_t{geometry.width} + 2 * p.border;
  int64_t height = int64_t{geometry.height} + 2 * p.border;
  if (frame != nullptr) {
    p.left = frame->left;
    p.right = frame->right;
    p.top = frame->top;
    p.bottom = frame->bottom;
    left -= p.left;
    top -= p.top;
    width += int64_t{p.left} + p.right;
    height += int64_t{p.top} + p.bottom;
  }
  p.outer = {static_cast<int32_t>(left), static_cast<int32_t>(top),
             static_cast<int32_t>(width), static_cast<int32_t>(height)};
  return p;
}

// The requests for one window's placement, sent together. A child of the
// root needs no origin: its geometry is in root coordinates already.
struct PlacementCookies {
  xcb_get_geometry_cookie_t geometry;
  std::optional<xcb_translate_coordinates_cookie_t> origin;
  std::optional<xcb_get_property_cookie_t> frame;
};

PlacementCookies askPlacement(Connection& conn, xcb_window_t id, bool framed,
                              bool rootChild) {
  PlacementCookies k{xcb_get_geometry(conn.xcb(), id), std::nullopt,
                     std::nullopt};
  if (!rootChild) k.origin = askOrigin(conn, id);
  if (framed) k.frame = xcb_ewmh_get_frame_extents(conn.ewmh(), id);
  return k;
}

// Reads the answers of askPlacement (all of them, so none is left queued);
// nullopt when the window is gone.
std::optional<Placement> collectPlacement(Connection& conn,
                                          const PlacementCookies& k) {
  xcb_connection_t* c = conn.xcb();
  xcb_generic_error_t* e = nullptr;
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, k.geometry, &e));
  drop(e);
  Reply<xcb_translate_coordinates_reply_t> origin;
  if (k.origin) {
    e = nullptr;
    origin.reset(xcb_translate_coordinates_reply(c, *k.origin, &e));
    drop(e);
  }
  xcb_ewmh_get_extents_reply_t extents{};
  bool hasFrame = false;
  if (k.frame) {
    e = nullptr;
    hasFrame =
        xcb_ewmh_get_frame_extents_reply(conn.ewmh(), *k.frame, &extents, &e);
    drop(e);
  }
  if (!geometry || (k.origin && !origin)) return std::nullopt;
  const xcb_ewmh_get_extents_reply_t* frame = hasFrame ? &extents : nullptr;
  if (!origin) {
    return placementFrom(*geometry,
                         int64_t{geometry->x} + geometry->border_width,
                         int64_t{geometry->y} + geometry->border_width, frame);
  }
  // The root's origin lies at minus the window's inside origin.
  return placementFrom(*geometry, -int64_t{origin->dst_x},
                       -int64_t{origin->dst_y}, frame);
}

// Every request about one window that the list needs, sent before any
// answer is read: its map state, its placement, its state (hidden or not),
// and the names `wanted` asks for. A title only in WM_NAME and an owner
// without _NET_WM_PID are asked for afterwards, for the windows that need
// them (see readWindows).
struct WindowCookies {
  xcb_window_t id;
  xcb_get_window_attributes_cookie_t attributes;
  PlacementCookies placement;
  xcb_get_property_cookie_t state;
  std::optional<xcb_get_property_cookie_t> wmClass, netName, pid;
};

WindowCookies askWindow(Connection& conn, xcb_window_t id, bool framed,
                        bool rootChild, const Source::WindowDetails& wanted) {
  xcb_connection_t* c = conn.xcb();
  xcb_ewmh_connection_t* ewmh = conn.ewmh();
  WindowCookies k{id,
                  xcb_get_window_attributes(c, id),
                  askPlacement(conn, id, framed, rootChild),
                  xcb_ewmh_get_wm_state(ewmh, id),
                  {},
                  {},
                  {}};
  if (wanted.className) k.wmClass = xcb_icccm_get_wm_class(c, id);
  if (wanted.title) k.netName = xcb_ewmh_get_wm_name(ewmh, id);
  if (wanted.owner) k.pid = xcb_ewmh_get_wm_pid(ewmh, id);
  return k;
}

std::string utf8OfLatin1(const char* text, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back(static_cast<char>(0xc0 | ch >> 6));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3f)));
    }
  }
  return out;
}

struct Collected {
  Window window;
  std::optional<uint32_t> pid;
};

// Reads every answer about one window (all of them, so none is left
// queued), or nullopt when the window is gone (or, with `onlyMapped`, not
// mapped).
std::optional<Collected> collectWindow(Connection& conn, const WindowCookies& k,
                                       bool onlyMapped) {
  xcb_connection_t* c = conn.xcb();
  xcb_ewmh_connection_t* ewmh = conn.ewmh();
  xcb_generic_error_t* e = nullptr;
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, k.attributes, &e));
  drop(e);
  const std::optional<Placement> placement =
      collectPlacement(conn, k.placement);

  Collected got;
  Window& w = got.window;
  w.handle = k.id;

  e = nullptr;
  bool hidden = false;
  xcb_ewmh_get_atoms_reply_t state;
  if (xcb_ewmh_get_wm_state_reply(ewmh, k.state, &state, &e)) {
    for (uint32_t i = 0; i < state.atoms_len; ++i) {
      if (state.atoms[i] == ewmh->_NET_WM_STATE_HIDDEN) hidden = true;
    }
    xcb_ewmh_get_atoms_reply_wipe(&state);
  }
  drop(e);

  if (k.wmClass) {
    e = nullptr;
    xcb_icccm_get_wm_class_reply_t wmClass;
    if (xcb_icccm_get_wm_class_reply(c, *k.wmClass, &wmClass, &e)) {
      if (wmClass.class_name != nullptr) w.className = wmClass.class_name;
      xcb_icccm_get_wm_class_reply_wipe(&wmClass);
    }
    drop(e);
  }
  if (k.netName) {
    e = nullptr;
    xcb_ewmh_get_utf8_strings_reply_t netName;
    if (xcb_ewmh_get_wm_name_reply(ewmh, *k.netName, &netName, &e)) {
      w.title = std::string(netName.strings, netName.strings_len);
      xcb_ewmh_get_utf8_strings_reply_wipe(&netName);
    }
    drop(e);
  }
  if (k.pid) {
    e = nullptr;
    uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(ewmh, *k.pid, &pid, &e)) got.pid = pid;
    drop(e);
  }

  if (!attributes || !placement) return std::nullopt;
  if (onlyMapped && attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
    return std::nullopt;
  }
  w.bounds = placement->outer;
  w.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
  return got;
}

// Titles from WM_NAME, for the windows that `wanted` titles of and have no
// _NET_WM_NAME, asked together with (and read after) the owner queries.
struct TitleCookie {
  size_t index;
  xcb_get_property_cookie_t wmName;
};

std::vector<TitleCookie> askWmNames(Connection& conn,
                                    const std::vector<Collected>& windows) {
  std::vector<TitleCookie> asked;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].window.title) continue;
    asked.push_back(
        {i, xcb_icccm_get_wm_name(conn.xcb(), windows[i].window.handle)});
  }
  return asked;
}

void collectWmNames(Connection& conn, const std::vector<TitleCookie>& asked,
                    std::vector<Collected>& windows) {
  for (const TitleCookie& k : asked) {
    xcb_generic_error_t* e = nullptr;
    xcb_icccm_get_text_property_reply_t wmName;
    if (xcb_icccm_get_wm_name_reply(conn.xcb(), k.wmName, &wmName, &e)) {
      windows[k.index].window.title =
          wmName.encoding == XCB_ATOM_STRING
              ? utf8OfLatin1(wmName.name, wmName.name_len)
              : std::string(wmName.name, wmName.name_len);
      xcb_icccm_get_text_property_reply_wipe(&wmName);
    }
    drop(e);
  }
}

// The owners of the windows without _NET_WM_PID, asked of the X-Resource
// extension: which process holds the connection that made each window.
struct OwnerCookie {
  size_t index;
  xcb_res_query_client_ids_cookie_t clientIds;
};

std::vector<OwnerCookie> askOwners(Connection& conn,
                                   const std::vector<Collected>& windows) {
  std::vector<OwnerCookie> asked;
  if (!conn.hasRes()) return asked;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].pid) continue;
    xcb_res_client_id_spec_t spec{windows[i].window.handle,
                                  XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    asked.push_back({i, xcb_res_query_client_ids(conn.xcb(), 1, &spec)});
  }
  return asked;
}

void collectOwners(Connection& conn, const std::vector<OwnerCookie>& asked,
                   std::vector<Collected>& windows) {
  for (const OwnerCookie& k : asked) {
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(conn.xcb(), k.clientIds, &e));
    drop(e);
    if (!reply) continue;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get());
         it.rem != 0; xcb_res_client_id_value_next(&it)) {
      if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
          it.data->length >= 4) {
        windows[k.index].pid = *xcb_res_client_id_value_value(it.data);
      }
    }
  }
}

// Each owner's process name, read once per process.
void nameOwners(std::vector<Collected>& windows) {
  std::unordered_map<uint32_t, std::optional<std::string>> names;
  for (Collected& got : windows) {
    if (!got.pid) continue;
    auto [it, fresh] = names.try_emplace(*got.pid);
    if (fresh) {
      const std::string path = "/proc/" + std::to_string(*got.pid) + "/comm";
      if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char name[64];
        if (std::fgets(name, sizeof name, f) != nullptr) {
          std::string text(name);
          if (!text.empty() && text.back() == '\n') text.pop_back();
          it->second = text;
        }
        std::fclose(f);
      }
    }
    got.window.owner = it->second;
  }
}

// The windows `ids` names, with `wanted` of their names: one batch of
// requests for all of them, then one more for the titles and owners that
// needed a second source. `rootChildren` holds those of them known to be
// children of the root. Windows that are gone (or, with `onlyMapped`,
// unmapped) are left out.
std::vector<Collected> readWindows(
    Connection& conn, const std::vector<xcb_window_t>& ids,
    const std::unordered_set<xcb_window_t>& rootChildren, bool managed,
    bool onlyMapped, const Source::WindowDetails& wanted) {
  std::vector<WindowCookies> cookies;
  cookies.reserve(ids.size());
  for (xcb_window_t id : ids) {
    cookies.push_back(
        askWindow(conn, id, managed, rootChildren.count(id) != 0, wanted));
  }
  std::vector<Collected> collected;
  collected.reserve(ids.size());
  for (const WindowCookies& k : cookies) {
    if (auto got = collectWindow(conn, k, onlyMapped)) {
      collected.push_back(std::move(*got));
    }
  }
  const std::vector<TitleCookie> titles =
      wanted.title ? askWmNames(conn, collected) : std::vector<TitleCookie>{};
  const std::vector<OwnerCookie> owners =
      wanted.owner ? askOwners(conn, collected) : std::vector<OwnerCookie>{};
  collectWmNames(conn, titles, collected);
  collectOwners(conn, owners, collected);
  if (wanted.owner) nameOwners(collected);
  return collected;
}

}  // namespace

bool hasWindowManager(Connection& conn) {
  xcb_ewmh_connection_t* ewmh = conn.ewmh();
  xcb_window_t check = XCB_NONE;
  xcb_generic_error_t* e = nullptr;
  const bool set = xcb_ewmh_get_supporting_wm_check_reply(
      ewmh, xcb_ewmh_get_supporting_wm_check(ewmh, conn.root()), &check, &e);
  drop(e);
  if (!set || check == XCB_NONE) return false;
  // A window manager that died leaves the property naming a window that no
  // longer names itself.
  xcb_window_t self = XCB_NONE;
  e = nullptr;
  const bool confirmed = xcb_ewmh_get_supporting_wm_check_reply(
      ewmh, xcb_ewmh_get_supporting_wm_check(ewmh, check), &self, &e);
  drop(e);
  return confirmed && self == check;
}

std::vector<Window> listWindows(Connection& conn,
                                const Source::WindowDetails& wanted) {
  xcb_connection_t* c = conn.xcb();
  xcb_ewmh_connection_t* ewmh = conn.ewmh();
  // Both lists asked at once; which one counts is known after the check.
  const xcb_get_property_cookie_t stackingCookie =
      xcb_ewmh_get_client_list_stacking(ewmh, conn.screenNumber());
  const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(c, conn.root());
  const bool managed = hasWindowManager(conn);

  std::vector<xcb_window_t> ids;
  xcb_generic_error_t* e = nullptr;
  xcb_ewmh_get_windows_reply_t stacking;
  if (xcb_ewmh_get_client_list_stacking_reply(ewmh, stackingCookie, &stacking,
                                              &e)) {
    if (managed) {
      ids.assign(stacking.windows, stacking.windows + stacking.windows_len);
    }
    xcb_ewmh_get_windows_reply_wipe(&stacking);
  }
  drop(e);
  e = nullptr;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, &e));
  drop(e);
  std::unordered_set<xcb_window_t> rootChildren;
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    rootChildren.insert(children, children + count);
    if (!managed) ids.assign(children, children + count);
  }
  // Both lists run from the bottom of the stack up.
  std::reverse(ids.begin(), ids.end());

  std::vector<Collected> collected =
      readWindows(conn, ids, rootChildren, managed, !managed, wanted);
  std::vector<Window> windows;
  windows.reserve(collected.size());
  for (Collected& got : collected) windows.push_back(std::move(got.window));
  return windows;
}

std::optional<Window> readWindow(Connection& conn, xcb_window_t id) {
  std::vector<Collected> one =
      readWindows(conn, {id}, {}, hasWindowManager(conn), false, {});
  if (one.empty()) return std::nullopt;
  return std::move(one.front().window);
}

std::optional<Placement> placementOf(Connection& conn, xcb_window_t id,
                                     bool framed) {
  return collectPlacement(conn, askPlacement(conn, id, framed, false));
}

}  // namespace x11
}  // namespace desktop
