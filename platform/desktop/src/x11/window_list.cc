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

// Every request about one window that the list needs, sent before any
// answer is read. Its position comes from its parent's chain (see
// rootOrigins), not from TranslateCoordinates, whose cost grows with the
// number of top-level windows.
struct WindowCookies {
  xcb_window_t id;
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_query_tree_cookie_t tree;
  xcb_get_property_cookie_t frame, state;
  std::optional<xcb_get_property_cookie_t> wmClass, netName, wmName, pid;
};

WindowCookies askWindow(Connection& conn, xcb_window_t id,
                        const Source::WindowDetails& wanted) {
  xcb_connection_t* c = conn.xcb();
  xcb_ewmh_connection_t* ewmh = conn.ewmh();
  WindowCookies k{id,
                  xcb_get_window_attributes(c, id),
                  xcb_get_geometry(c, id),
                  xcb_query_tree(c, id),
                  xcb_ewmh_get_frame_extents(ewmh, id),
                  xcb_ewmh_get_wm_state(ewmh, id),
                  {},
                  {},
                  {},
                  {}};
  if (wanted.className) k.wmClass = xcb_icccm_get_wm_class(c, id);
  if (wanted.title) {
    k.netName = xcb_ewmh_get_wm_name(ewmh, id);
    k.wmName = xcb_icccm_get_wm_name(c, id);
  }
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
  // Where the window stands inside its parent, and the parent; the root
  // position is found from them.
  int64_t x = 0, y = 0;
  uint16_t border = 0;
  xcb_window_t parent = XCB_NONE;
  xcb_ewmh_get_extents_reply_t frame{};
  bool hasFrame = false;
};

// Reads every answer about one window (all of them, so none is left
// queued), or nullopt when the window is gone.
std::optional<Collected> collectWindow(Connection& conn, const WindowCookies& k,
                                       bool onlyMapped) {
  xcb_connection_t* c = conn.xcb();
  xcb_ewmh_connection_t* ewmh = conn.ewmh();
  xcb_generic_error_t* e = nullptr;
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, k.attributes, &e));
  drop(e);
  e = nullptr;
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, k.geometry, &e));
  drop(e);
  e = nullptr;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, k.tree, &e));
  drop(e);

  Collected got;
  Window& w = got.window;
  w.handle = k.id;

  e = nullptr;
  got.hasFrame =
      xcb_ewmh_get_frame_extents_reply(ewmh, k.frame, &got.frame, &e) != 0;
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
  if (k.wmName) {
    e = nullptr;
    xcb_icccm_get_text_property_reply_t wmName;
    if (xcb_icccm_get_wm_name_reply(c, *k.wmName, &wmName, &e)) {
      if (!w.title) {
        w.title = wmName.encoding == XCB_ATOM_STRING
                      ? utf8OfLatin1(wmName.name, wmName.name_len)
                      : std::string(wmName.name, wmName.name_len);
      }
      xcb_icccm_get_text_property_reply_wipe(&wmName);
    }
    drop(e);
  }
  if (k.pid) {
    e = nullptr;
    uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(ewmh, *k.pid, &pid, &e)) got.pid = pid;
    drop(e);
  }

  if (!attributes || !geometry || !tree) return std::nullopt;
  if (onlyMapped && attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
    return std::nullopt;
  }
  got.x = geometry->x;
  got.y = geometry->y;
  got.border = geometry->border_width;
  got.parent = tree->parent;
  w.bounds.width = geometry->width;
  w.bounds.height = geometry->height;
  w.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
  return got;
}

// Turns each window's place in its parent into its inside origin on the
// root, climbing the parents one level a batch: a window manager's frames
// are usually the root's children, so one level is all it takes. Windows
// whose parents vanish meanwhile get `gone` set.
void rootOrigins(Connection& conn, std::vector<Collected>& windows,
                 const std::unordered_set<xcb_window_t>& rootChildren) {
  xcb_connection_t* c = conn.xcb();
  const xcb_window_t root = conn.root();
  for (Collected& got : windows) {
    got.x += got.border;
    got.y += got.border;
  }
  for (int depth = 0; depth < 16; ++depth) {
    struct Ancestor {
      xcb_get_geometry_cookie_t geometry;
      std::optional<xcb_query_tree_cookie_t> tree;
    };
    std::unordered_map<xcb_window_t, Ancestor> asked;
    for (const Collected& got : windows) {
      if (got.window.gone || got.parent == root || asked.count(got.parent)) {
        continue;
      }
      Ancestor a{xcb_get_geometry(c, got.parent), std::nullopt};
      if (!rootChildren.count(got.parent))
        a.tree = xcb_query_tree(c, got.parent);
      asked.emplace(got.parent, a);
    }
    if (asked.empty()) return;
    struct Place {
      int64_t x, y;
      xcb_window_t parent;
    };
    std::unordered_map<xcb_window_t, std::optional<Place>> places;
    for (const auto& [id, a] : asked) {
      xcb_generic_error_t* e = nullptr;
      Reply<xcb_get_geometry_reply_t> g(
          xcb_get_geometry_reply(c, a.geometry, &e));
      drop(e);
      xcb_window_t parent = root;
      bool ok = g != nullptr;
      if (a.tree) {
        e = nullptr;
        Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, *a.tree, &e));
        drop(e);
        ok = ok && t != nullptr;
        if (t) parent = t->parent;
      }
      places[id] = ok ? std::optional<Place>(
                            Place{int64_t{g->x} + g->border_width,
                                  int64_t{g->y} + g->border_width, parent})
                      : std::nullopt;
    }
    for (Collected& got : windows) {
      if (got.window.gone || got.parent == root) continue;
      const std::optional<Place>& p = places[got.parent];
      if (!p) {
        got.window.gone = true;
        continue;
      }
      got.x += p->x;
      got.y += p->y;
      got.parent = p->parent;
    }
  }
  // A chain deeper than any window manager makes: give up on those.
  for (Collected& got : windows) {
    if (got.parent != root) got.window.gone = true;
  }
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

  std::vector<WindowCookies> cookies;
  cookies.reserve(ids.size());
  for (xcb_window_t id : ids) cookies.push_back(askWindow(conn, id, wanted));
  std::vector<Collected> collected;
  collected.reserve(ids.size());
  for (const WindowCookies& k : cookies) {
    if (auto got = collectWindow(conn, k, !managed)) {
      collected.push_back(std::move(*got));
    }
  }
  rootOrigins(conn, collected, rootChildren);
  if (wanted.owner) nameOwners(conn, collected);

  std::vector<Window> windows;
  windows.reserve(collected.size());
  for (Collected& got : collected) {
    if (got.window.gone) continue;
    Window& w = got.window;
    int64_t left = got.x - got.border, top = got.y - got.border;
    int64_t width = int64_t{w.bounds.width} + 2 * got.border;
    int64_t height = int64_t{w.bounds.height} + 2 * got.border;
    if (managed && got.hasFrame) {
      left -= got.frame.left;
      top -= got.frame.top;
      width += int64_t{got.frame.left} + got.frame.right;
      height += int64_t{got.frame.top} + got.frame.bottom;
    }
    w.bounds = {static_cast<int32_t>(left), static_cast<int32_t>(top),
                static_cast<int32_t>(width), static_cast<int32_t>(height)};
    windows.push_back(std::move(w));
  }
  return windows;
}

std::optional<Window> readWindow(Connection& conn, xcb_window_t id) {
  const bool managed = hasWindowManager(conn);
  const WindowCookies k = askWindow(conn, id, Source::WindowDetails{});
  const PlacementCookies placed = askPlacement(conn, id);
  std::optional<Collected> got = collectWindow(conn, k, false);
  const std::optional<Placement> placement =
      collectPlacement(conn, placed, managed);
  if (!got || !placement) return std::nullopt;
  std::vector<Collected> one{std::move(*got)};
  nameOwners(conn, one);
  Window w = std::move(one.front().window);
  w.bounds = placement->outer;
  return w;
}

std::optional<Placement> placementOf(Connection& conn, xcb_window_t id,
                                     bool framed) {
  return collectPlacement(conn, askPlacement(conn, id), framed);
}

}  // namespace x11
}  // namespace desktop
