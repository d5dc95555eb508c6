#include "window_list.h"

#include <xcb/res.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace desktop {
namespace x11 {
namespace {

// Frees an error XCB handed back, if any.
void drop(xcb_generic_error_t* e) { std::free(e); }

// The requests for one window's placement, sent together.
struct PlacementCookies {
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  xcb_get_property_cookie_t frame;
};

PlacementCookies askPlacement(Connection& conn, xcb_window_t id) {
  xcb_connection_t* c = conn.xcb();
  return {xcb_get_geometry(c, id),
          xcb_translate_coordinates(c, id, conn.root(), 0, 0),
          xcb_ewmh_get_frame_extents(conn.ewmh(), id)};
}

std::optional<Placement> collectPlacement(Connection& conn,
                                          const PlacementCookies& k,
                                          bool framed) {
  xcb_connection_t* c = conn.xcb();
  xcb_generic_error_t* e1 = nullptr;
  xcb_generic_error_t* e2 = nullptr;
  xcb_generic_error_t* e3 = nullptr;
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, k.geometry, &e1));
  Reply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, k.origin, &e2));
  xcb_ewmh_get_extents_reply_t extents{};
  const bool hasFrame =
      xcb_ewmh_get_frame_extents_reply(conn.ewmh(), k.frame, &extents, &e3);
  drop(e1);
  drop(e2);
  drop(e3);
  if (!geometry || !origin) return std::nullopt;
  Placement p;
  p.border = geometry->border_width;
  // The origin is inside the border; the window as seen includes it.
  int64_t left = int64_t{origin->dst_x} - p.border;
  int64_t top = int64_t{origin->dst_y} - p.border;
  int64_t width = int64_t{geometry->width} + 2 * p.border;
  int64_t height = int64_t{geometry->height} + 2 * p.border;
  if (framed && hasFrame) {
    p.left = extents.left;
    p.right = extents.right;
    p.top = extents.top;
    p.bottom = extents.bottom;
    left -= p.left;
    top -= p.top;
    width += int64_t{p.left} + p.right;
    height += int64_t{p.top} + p.bottom;
  }
  p.outer = {static_cast<int32_t>(left), static_cast<int32_t>(top),
             static_cast<int32_t>(width), static_cast<int32_t>(height)};
  return p;
}

// Every request about one window, sent before any answer is read.
struct WindowCookies {
  xcb_window_t id;
  xcb_get_window_attributes_cookie_t attributes;
  PlacementCookies placement;
  xcb_get_property_cookie_t wmClass, netName, wmName, state, pid;
};

WindowCookies askWindow(Connection& conn, xcb_window_t id) {
  xcb_connection_t* c = conn.xcb();
  xcb_ewmh_connection_t* ewmh = conn.ewmh();
  return {id,
          xcb_get_window_attributes(c, id),
          askPlacement(conn, id),
          xcb_icccm_get_wm_class(c, id),
          xcb_ewmh_get_wm_name(ewmh, id),
          xcb_icccm_get_wm_name(c, id),
          xcb_ewmh_get_wm_state(ewmh, id),
          xcb_ewmh_get_wm_pid(ewmh, id)};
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
// queued), or nullopt when the window is gone.
std::optional<Collected> collectWindow(Connection& conn, const WindowCookies& k,
                                       bool framed, bool onlyMapped) {
  xcb_connection_t* c = conn.xcb();
  xcb_ewmh_connection_t* ewmh = conn.ewmh();
  xcb_generic_error_t* e = nullptr;
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, k.attributes, &e));
  drop(e);
  const std::optional<Placement> placement =
      collectPlacement(conn, k.placement, framed);

  Collected got;
  Window& w = got.window;
  w.handle = k.id;

  e = nullptr;
  xcb_icccm_get_wm_class_reply_t wmClass;
  if (xcb_icccm_get_wm_class_reply(c, k.wmClass, &wmClass, &e)) {
    if (wmClass.class_name != nullptr) w.className = wmClass.class_name;
    xcb_icccm_get_wm_class_reply_wipe(&wmClass);
  }
  drop(e);

  e = nullptr;
  xcb_ewmh_get_utf8_strings_reply_t netName;
  if (xcb_ewmh_get_wm_name_reply(ewmh, k.netName, &netName, &e)) {
    w.title = std::string(netName.strings, netName.strings_len);
    xcb_ewmh_get_utf8_strings_reply_wipe(&netName);
  }
  drop(e);

  e = nullptr;
  xcb_icccm_get_text_property_reply_t wmName;
  if (xcb_icccm_get_wm_name_reply(c, k.wmName, &wmName, &e)) {
    if (!w.title) {
      w.title = wmName.encoding == XCB_ATOM_STRING
                    ? utf8OfLatin1(wmName.name, wmName.name_len)
                    : std::string(wmName.name, wmName.name_len);
    }
    xcb_icccm_get_text_property_reply_wipe(&wmName);
  }
  drop(e);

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

  e = nullptr;
  uint32_t pid = 0;
  if (xcb_ewmh_get_wm_pid_reply(ewmh, k.pid, &pid, &e)) got.pid = pid;
  drop(e);

  if (!attributes || !placement) return std::nullopt;
  if (onlyMapped && attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
    return std::nullopt;
  }
  w.bounds = placement->outer;
  w.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
  return got;
}

// The process names of the windows' owners: by _NET_WM_PID, else by the
// X-Resource extension's client id; each process's name read once.
void nameOwners(Connection& conn, std::vector<Collected>& windows) {
  xcb_connection_t* c = conn.xcb();
  if (conn.hasRes()) {
    std::vector<std::pair<size_t, xcb_res_query_client_ids_cookie_t>> asked;
    for (size_t i = 0; i < windows.size(); ++i) {
      if (windows[i].pid) continue;
      xcb_res_client_id_spec_t spec{windows[i].window.handle,
                                    XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      asked.emplace_back(i, xcb_res_query_client_ids(c, 1, &spec));
    }
    for (const auto& [i, cookie] : asked) {
      xcb_generic_error_t* e = nullptr;
      Reply<xcb_res_query_client_ids_reply_t> reply(
          xcb_res_query_client_ids_reply(c, cookie, &e));
      drop(e);
      if (!reply) continue;
      for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get());
           it.rem != 0; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            it.data->length >= 4) {
          windows[i].pid = *xcb_res_client_id_value_value(it.data);
        }
      }
    }
  }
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

std::vector<Window> readWindows(Connection& conn,
                                const std::vector<xcb_window_t>& ids,
                                bool framed, bool onlyMapped) {
  std::vector<WindowCookies> cookies;
  cookies.reserve(ids.size());
  for (xcb_window_t id : ids) cookies.push_back(askWindow(conn, id));
  std::vector<Collected> collected;
  collected.reserve(ids.size());
  for (const WindowCookies& k : cookies) {
    if (auto got = collectWindow(conn, k, framed, onlyMapped)) {
      collected.push_back(std::move(*got));
    }
  }
  nameOwners(conn, collected);
  std::vector<Window> windows;
  windows.reserve(collected.size());
  for (Collected& got : collected) windows.push_back(std::move(got.window));
  return windows;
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

std::vector<Window> listWindows(Connection& conn) {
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
  if (!managed && tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    ids.assign(children, children + xcb_query_tree_children_length(tree.get()));
  }
  // Both lists run from the bottom of the stack up.
  std::reverse(ids.begin(), ids.end());
  return readWindows(conn, ids, managed, !managed);
}

std::optional<Window> readWindow(Connection& conn, xcb_window_t id) {
  std::vector<Window> one =
      readWindows(conn, {id}, hasWindowManager(conn), false);
  if (one.empty()) return std::nullopt;
  return std::move(one.front());
}

std::optional<Placement> placementOf(Connection& conn, xcb_window_t id,
                                     bool framed) {
  return collectPlacement(conn, askPlacement(conn, id), framed);
}

}  // namespace x11
}  // namespace desktop
