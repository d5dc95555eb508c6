#include "window_list.h"

#include <unistd.h>
#include <xcb/res.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace desktop {
namespace x11 {
namespace {

using PropertyReply = Reply<xcb_get_property_reply_t>;

// The longest property value read, in 32-bit units: a name past 64 KiB is
// cut there.
constexpr uint32_t kPropertyWords = 16384;

// How many levels below a child of the root a client is looked for: window
// managers nest it in a window or two of their own.
constexpr int kClientDepth = 4;

xcb_get_property_cookie_t askProperty(Connection& conn, xcb_window_t id,
                                      xcb_atom_t property,
                                      uint32_t words = kPropertyWords) {
  return xcb_get_property(conn.xcb(), 0, id, property,
                          XCB_GET_PROPERTY_TYPE_ANY, 0, words);
}

PropertyReply readProperty(Connection& conn, xcb_get_property_cookie_t k) {
  return conn.replyTo<xcb_get_property_reply_t>(k);
}

// How many bytes of the property's value the reply holds: what the server
// says the value takes, but never more than the reply it sent.
size_t valueBytes(const xcb_get_property_reply_t& r) {
  if (r.format != 8 && r.format != 16 && r.format != 32) return 0;
  const uint64_t claimed = uint64_t{r.value_len} * (r.format / 8);
  const uint64_t held = uint64_t{r.length} * 4;
  return static_cast<size_t>(std::min(claimed, held));
}

bool exists(const PropertyReply& r) { return r && r->type != XCB_ATOM_NONE; }

// An 8-bit property's bytes, as they are; nullopt when it is not set.
std::optional<std::string> textOf(const PropertyReply& r) {
  if (!exists(r) || r->format != 8) return std::nullopt;
  const auto* v = static_cast<const char*>(xcb_get_property_value(r.get()));
  return std::string(v, valueBytes(*r));
}

// A 32-bit property's values; empty when it is not set.
std::vector<uint32_t> wordsOf(const PropertyReply& r) {
  if (!exists(r) || r->format != 32) return {};
  const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
  return std::vector<uint32_t>(v, v + valueBytes(*r) / 4);
}

std::string utf8OfLatin1(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto ch = static_cast<unsigned char>(c);
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back(static_cast<char>(0xc0 | ch >> 6));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3f)));
    }
  }
  return out;
}

// The class part of WM_CLASS (instance, NUL, class, NUL): empty when the
// value holds no second string.
std::string classPart(const std::string& bytes) {
  const size_t start = bytes.find('\0');
  if (start == std::string::npos) return {};
  const size_t end = bytes.find('\0', start + 1);
  return bytes.substr(start + 1, end == std::string::npos ? std::string::npos
                                                          : end - start - 1);
}

// A process's name from /proc: the file's text but the newline the kernel
// ends it with (a name may itself hold newlines, even begin with one).
std::optional<std::string> processName(uint32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  char name[64];
  const size_t n = std::fread(name, 1, sizeof name, f);
  std::fclose(f);
  if (n == 0) return std::nullopt;
  std::string text(name, n);
  if (text.back() == '\n') text.pop_back();
  return text;
}

// A process's executable from /proc; nullopt for a process that is gone or
// of another user (the link cannot be read).
std::optional<std::string> processPath(uint32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string path(4096, '\0');
  const ssize_t n = readlink(link.c_str(), &path[0], path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return std::nullopt;
  path.resize(static_cast<size_t>(n));
  return path;
}

int32_t saturated(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

// A rectangle held within 32 bits, sizes at least 0, instead of wrapping: a
// client may declare frame extents of any size.
Rect saturatedRect(int64_t left, int64_t top, int64_t width, int64_t height) {
  return {saturated(left), saturated(top),
          saturated(std::max<int64_t>(0, width)),
          saturated(std::max<int64_t>(0, height))};
}

// A window as the list reads it: the client, which gives the handle, the
// names and the state, and the frame holding it, which gives the bounds
// (the same window where nothing reparents it).
struct Entry {
  xcb_window_t client;
  xcb_window_t frame;
  bool frameIsRootChild;
};

// The requests for one entry's placement, sent together. A child of the
// root needs no origin: its geometry is in root coordinates already. The
// client's own geometry and origin are asked only where the sides around
// it are wanted (for moves) and a frame holds it.
struct PlacementCookies {
  xcb_get_geometry_cookie_t frame;
  std::optional<xcb_translate_coordinates_cookie_t> frameOrigin;
  std::optional<xcb_get_property_cookie_t> extents;
  std::optional<xcb_get_geometry_cookie_t> client;
  std::optional<xcb_translate_coordinates_cookie_t> clientOrigin;
};

// Where a window's inside (within its border) begins on the root. Asked of
// the root towards the window, not the other way: the server then looks for
// a child under the point among the window's children (a client has few or
// none), not among the root's.
xcb_translate_coordinates_cookie_t askOrigin(Connection& conn,
                                             xcb_window_t id) {
  return xcb_translate_coordinates(conn.xcb(), conn.root(), id, 0, 0);
}

PlacementCookies askPlacement(Connection& conn, const Entry& e, bool managed,
                              bool sides) {
  xcb_connection_t* c = conn.xcb();
  PlacementCookies k{xcb_get_geometry(c, e.frame), std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt};
  if (!e.frameIsRootChild) k.frameOrigin = askOrigin(conn, e.frame);
  const bool reparented = e.frame != e.client;
  if (!reparented && managed) {
    k.extents = askProperty(conn, e.client, conn.ewmh()->_NET_FRAME_EXTENTS, 4);
  }
  if (reparented && sides) {
    k.client = xcb_get_geometry(c, e.client);
    k.clientOrigin = askOrigin(conn, e.client);
  }
  return k;
}

// Reads the answers of askPlacement (all of them, so none is left
// queued); nullopt when a window is gone.
std::optional<Placement> collectPlacement(Connection& conn,
                                          const PlacementCookies& k) {
  Reply<xcb_get_geometry_reply_t> frame =
      conn.replyTo<xcb_get_geometry_reply_t>(k.frame);
  Reply<xcb_translate_coordinates_reply_t> frameOrigin;
  if (k.frameOrigin) {
    frameOrigin =
        conn.replyTo<xcb_translate_coordinates_reply_t>(*k.frameOrigin);
  }
  PropertyReply extentsReply;
  if (k.extents) extentsReply = readProperty(conn, *k.extents);
  Reply<xcb_get_geometry_reply_t> client;
  Reply<xcb_translate_coordinates_reply_t> clientOrigin;
  if (k.client) client = conn.replyTo<xcb_get_geometry_reply_t>(*k.client);
  if (k.clientOrigin) {
    clientOrigin =
        conn.replyTo<xcb_translate_coordinates_reply_t>(*k.clientOrigin);
  }
  if (!frame || (k.frameOrigin && !frameOrigin) ||
      (k.client && (!client || !clientOrigin))) {
    return std::nullopt;
  }

  // The frame (or the unframed window) as seen includes its border. The
  // root's origin lies at minus a window's inside origin.
  const int64_t border = frame->border_width;
  const int64_t insideLeft =
      frameOrigin ? -int64_t{frameOrigin->dst_x} : int64_t{frame->x} + border;
  const int64_t insideTop =
      frameOrigin ? -int64_t{frameOrigin->dst_y} : int64_t{frame->y} + border;
  int64_t left = insideLeft - border, top = insideTop - border;
  int64_t width = int64_t{frame->width} + 2 * border;
  int64_t height = int64_t{frame->height} + 2 * border;

  Placement p;
  if (k.extents) {
    // Declared by a manager that draws the frame without a window of its
    // own around the client.
    p.border = frame->border_width;
    const std::vector<uint32_t> v = wordsOf(extentsReply);
    if (v.size() == 4) {
      p.left = v[0];
      p.right = v[1];
      p.top = v[2];
      p.bottom = v[3];
      left -= p.left;
      top -= p.top;
      width += p.left + p.right;
      height += p.top + p.bottom;
    }
  } else if (client) {
    p.reparented = true;
    p.border = client->border_width;
    const int64_t cb = client->border_width;
    const int64_t cx = -int64_t{clientOrigin->dst_x} - cb;
    const int64_t cy = -int64_t{clientOrigin->dst_y} - cb;
    p.left = cx - left;
    p.top = cy - top;
    p.right = (left + width) - (cx + client->width + 2 * cb);
    p.bottom = (top + height) - (cy + client->height + 2 * cb);
    p.content = saturatedRect(cx + cb, cy + cb, client->width, client->height);
  } else {
    p.border = frame->border_width;
  }
  if (!client) {
    p.content =
        saturatedRect(insideLeft, insideTop, frame->width, frame->height);
  }
  p.outer = saturatedRect(left, top, width, height);
  return p;
}

// Every request about one entry that the list needs, sent before any
// answer is read. A title only in WM_NAME and the _NET_WM_PID of a window
// whose owner X-Resource cannot name are asked for afterwards, for the
// windows that need them.
struct EntryCookies {
  Entry entry;
  xcb_get_window_attributes_cookie_t attributes;
  PlacementCookies placement;
  xcb_get_property_cookie_t state, wmState, desktop;
  std::optional<xcb_get_property_cookie_t> wmClass, netName;
};

// What the root says of every window at once: whether an EWMH manager runs,
// the active window and the workspace shown.
struct RootState {
  bool managed = false;
  std::optional<xcb_window_t> active;
  std::optional<uint32_t> currentDesktop;
};

EntryCookies askEntry(Connection& conn, const Entry& e, bool managed,
                      const Source::WindowDetails& wanted) {
  xcb_ewmh_connection_t* ewmh = conn.ewmh();
  EntryCookies k{e,
                 xcb_get_window_attributes(conn.xcb(), e.client),
                 askPlacement(conn, e, managed, true),
                 askProperty(conn, e.client, ewmh->_NET_WM_STATE, 64),
                 askProperty(conn, e.client, conn.wmStateAtom(), 1),
                 askProperty(conn, e.client, ewmh->_NET_WM_DESKTOP, 1),
                 {},
                 {}};
  if (wanted.className) {
    k.wmClass = askProperty(conn, e.client, XCB_ATOM_WM_CLASS);
  }
  if (wanted.title) k.netName = askProperty(conn, e.client, ewmh->_NET_WM_NAME);
  return k;
}

struct Collected {
  Window window;
  std::optional<uint32_t> pid;
};

// Reads every answer about one entry (all of them, so none is left
// queued), or nullopt when it is gone.
std::optional<Collected> collectEntry(Connection& conn, const EntryCookies& k,
                                      const RootState& root) {
  Reply<xcb_get_window_attributes_reply_t> attributes =
      conn.replyTo<xcb_get_window_attributes_reply_t>(k.attributes);
  const std::optional<Placement> placement =
      collectPlacement(conn, k.placement);
  const PropertyReply state = readProperty(conn, k.state);
  const PropertyReply wmState = readProperty(conn, k.wmState);
  const PropertyReply desktop = readProperty(conn, k.desktop);
  PropertyReply wmClass, netName;
  if (k.wmClass) wmClass = readProperty(conn, *k.wmClass);
  if (k.netName) netName = readProperty(conn, *k.netName);
  if (!attributes || !placement) return std::nullopt;

  Collected got;
  Window& w = got.window;
  w.handle = k.entry.client;
  xcb_ewmh_connection_t* ewmh = conn.ewmh();
  bool hidden = false, vertical = false, horizontal = false, full = false;
  for (const uint32_t atom : wordsOf(state)) {
    if (atom == ewmh->_NET_WM_STATE_HIDDEN) hidden = true;
    if (atom == ewmh->_NET_WM_STATE_MAXIMIZED_VERT) vertical = true;
    if (atom == ewmh->_NET_WM_STATE_MAXIMIZED_HORZ) horizontal = true;
    if (atom == ewmh->_NET_WM_STATE_FULLSCREEN) full = true;
  }
  // WM_STATE's first word: 3 is IconicState. An EWMH manager also makes
  // the windows of other workspaces iconic, and marks the minimized ones
  // hidden; without one, iconic is minimized.
  const std::vector<uint32_t> iconic = wordsOf(wmState);
  const bool managedState = exists(state) || !iconic.empty();
  const bool minimized =
      hidden || (!root.managed && !iconic.empty() && iconic.front() == 3);
  if (managedState || root.active) {
    w.minimized = minimized;
    w.maximized = vertical && horizontal;
    w.fullscreen = full;
  }
  if (root.active) w.focused = *root.active == k.entry.client;
  const std::vector<uint32_t> onDesktop = wordsOf(desktop);
  if (!onDesktop.empty() && root.currentDesktop) {
    w.workspace = onDesktop.front();
    // A manager with a workspace on each monitor (i3) names only the
    // focused one current, and shows the others' windows all the same: a
    // window the server shows is on a workspace shown now.
    w.onCurrentWorkspace = onDesktop.front() == kAllWorkspaces ||
                           onDesktop.front() == *root.currentDesktop ||
                           attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  }
  w.contentBounds = placement->content;
  if (const std::optional<std::string> bytes = textOf(wmClass)) {
    w.className = classPart(*bytes);
  }
  if (std::optional<std::string> title = textOf(netName)) {
    w.title = std::move(*title);
  }
  w.bounds = placement->outer;
  // A manager unmaps the windows of the workspaces not shown: they are
  // still visible there, as a window on another virtual desktop is.
  w.visible = !minimized && (attributes->map_state == XCB_MAP_STATE_VIEWABLE ||
                             w.onCurrentWorkspace == false);
  return got;
}

// Titles from WM_NAME, for the windows that have no _NET_WM_NAME.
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
        {i, askProperty(conn, windows[i].window.handle, XCB_ATOM_WM_NAME)});
  }
  return asked;
}

void collectWmNames(Connection& conn, const std::vector<TitleCookie>& asked,
                    std::vector<Collected>& windows) {
  for (const TitleCookie& k : asked) {
    const PropertyReply r = readProperty(conn, k.wmName);
    if (std::optional<std::string> text = textOf(r)) {
      windows[k.index].window.title =
          r->type == XCB_ATOM_STRING ? utf8OfLatin1(*text) : std::move(*text);
    }
  }
}

// The owners of the windows, asked of the X-Resource extension in one
// request: which process holds each connection that made a window. The
// server names a connection by the bits its resource ids share (the
// setup's mask leaves them out), so one window of each connection is
// asked for. Its answer wins over _NET_WM_PID, which a client may set to
// any process's id.
class Owners {
 public:
  Owners(Connection& conn, const std::vector<Entry>& entries)
      : conn_(conn), mask_(xcb_get_setup(conn.xcb())->resource_id_mask) {
    if (!conn.hasRes()) return;
    std::vector<xcb_res_client_id_spec_t> specs;
    std::unordered_set<uint32_t> asked;
    for (const Entry& e : entries) {
      if (asked.insert(connectionOf(e.client)).second) {
        specs.push_back({e.client, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
      }
    }
    if (specs.empty()) return;
    cookie_ = xcb_res_query_client_ids(
        conn.xcb(), static_cast<uint32_t>(specs.size()), specs.data());
  }

  // Reads the answer (once, before any pidOf).
  void collect() {
    if (!cookie_) return;
    Reply<xcb_res_query_client_ids_reply_t> reply =
        conn_.replyTo<xcb_res_query_client_ids_reply_t>(*cookie_);
    cookie_.reset();
    if (!reply) return;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get());
         it.rem != 0; xcb_res_client_id_value_next(&it)) {
      if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
          it.data->length >= 4) {
        pids_[connectionOf(it.data->spec.client)] =
            *xcb_res_client_id_value_value(it.data);
      }
    }
  }

  // The process holding the connection that made `window`, if X-Resource
  // named it.
  std::optional<uint32_t> pidOf(xcb_window_t window) const {
    const auto found = pids_.find(connectionOf(window));
    if (found == pids_.end()) return std::nullopt;
    return found->second;
  }

 private:
  uint32_t connectionOf(uint32_t id) const { return id & ~mask_; }

  Connection& conn_;
  const uint32_t mask_;
  std::optional<xcb_res_query_client_ids_cookie_t> cookie_;
  std::unordered_map<uint32_t, uint32_t> pids_;
};

// _NET_WM_PID, for the windows whose owner X-Resource did not name.
struct PidCookie {
  size_t index;
  xcb_get_property_cookie_t pid;
};

std::vector<PidCookie> askPids(Connection& conn, const Owners& owners,
                               std::vector<Collected>& windows) {
  std::vector<PidCookie> asked;
  for (size_t i = 0; i < windows.size(); ++i) {
    windows[i].pid = owners.pidOf(windows[i].window.handle);
    if (windows[i].pid) continue;
    asked.push_back({i, askProperty(conn, windows[i].window.handle,
                                    conn.ewmh()->_NET_WM_PID, 1)});
  }
  return asked;
}

void collectPids(Connection& conn, const std::vector<PidCookie>& asked,
                 std::vector<Collected>& windows) {
  for (const PidCookie& k : asked) {
    // A process id is positive and fits a pid_t; any other value a client
    // wrote names no process.
    const std::vector<uint32_t> pids = wordsOf(readProperty(conn, k.pid));
    if (!pids.empty() && pids.front() != 0 &&
        pids.front() <= uint32_t{std::numeric_limits<int32_t>::max()}) {
      windows[k.index].pid = pids.front();
    }
  }
}

// Each owner's process name and executable, read once per process.
void nameOwners(std::vector<Collected>& windows) {
  struct Process {
    std::optional<std::string> name, path;
  };
  std::unordered_map<uint32_t, Process> processes;
  for (Collected& got : windows) {
    if (!got.pid) continue;
    auto [it, fresh] = processes.try_emplace(*got.pid);
    if (fresh) {
      it->second = {processName(*got.pid), processPath(*got.pid)};
    }
    got.window.ownerPid = *got.pid;
    got.window.owner = it->second.name;
    got.window.ownerPath = it->second.path;
  }
}

xcb_get_property_cookie_t askRoot(Connection& conn, xcb_atom_t property) {
  return askProperty(conn, conn.root(), property, 1);
}

// The entries, with `wanted` of their names: one batch of requests for all
// of them (their owners among them, one X-Resource request), then one more
// for the titles and owners that needed a second source. Entries that are
// gone are left out.
std::vector<Collected> readEntries(Connection& conn,
                                   const std::vector<Entry>& entries,
                                   bool managed,
                                   const Source::WindowDetails& wanted) {
  std::optional<Owners> owners;
  if (wanted.owner) owners.emplace(conn, entries);
  const xcb_get_property_cookie_t active =
      askRoot(conn, conn.ewmh()->_NET_ACTIVE_WINDOW);
  const xcb_get_property_cookie_t current =
      askRoot(conn, conn.ewmh()->_NET_CURRENT_DESKTOP);
  std::vector<EntryCookies> cookies;
  cookies.reserve(entries.size());
  for (const Entry& e : entries) {
    cookies.push_back(askEntry(conn, e, managed, wanted));
  }
  if (owners) owners->collect();
  RootState root;
  root.managed = managed;
  if (managed) {
    const std::vector<uint32_t> a = wordsOf(readProperty(conn, active));
    const std::vector<uint32_t> d = wordsOf(readProperty(conn, current));
    if (!a.empty()) root.active = a.front();
    if (!d.empty()) root.currentDesktop = d.front();
  } else {
    readProperty(conn, active);
    readProperty(conn, current);
  }
  std::vector<Collected> collected;
  collected.reserve(entries.size());
  for (const EntryCookies& k : cookies) {
    if (auto got = collectEntry(conn, k, root)) {
      collected.push_back(std::move(*got));
    }
  }
  const std::vector<TitleCookie> titles =
      wanted.title ? askWmNames(conn, collected) : std::vector<TitleCookie>{};
  const std::vector<PidCookie> pids =
      owners ? askPids(conn, *owners, collected) : std::vector<PidCookie>{};
  collectWmNames(conn, titles, collected);
  collectPids(conn, pids, collected);
  if (wanted.owner) nameOwners(collected);
  return collected;
}

// The client each of the root's children `tops` holds: the child itself
// when it has WM_STATE, else the first window with WM_STATE below it,
// breadth first. Children that hold none are missing from the map.
std::unordered_map<xcb_window_t, xcb_window_t> clientsUnder(
    Connection& conn, const std::vector<xcb_window_t>& tops) {
  struct Search {
    xcb_window_t top, window;
  };
  struct Asked {
    Search at;
    xcb_get_property_cookie_t state;
    std::optional<xcb_query_tree_cookie_t> tree;
  };
  std::unordered_map<xcb_window_t, xcb_window_t> clients;
  std::vector<Search> level;
  level.reserve(tops.size());
  for (xcb_window_t top : tops) level.push_back({top, top});
  for (int depth = 0; depth < kClientDepth && !level.empty(); ++depth) {
    std::vector<Asked> asked;
    asked.reserve(level.size());
    for (const Search& s : level) {
      asked.push_back({s, askProperty(conn, s.window, conn.wmStateAtom(), 0),
                       depth + 1 < kClientDepth
                           ? std::optional(xcb_query_tree(conn.xcb(), s.window))
                           : std::nullopt});
    }
    std::vector<Search> next;
    for (const Asked& a : asked) {
      const PropertyReply state = readProperty(conn, a.state);
      Reply<xcb_query_tree_reply_t> tree;
      if (a.tree) tree = conn.replyTo<xcb_query_tree_reply_t>(*a.tree);
      if (clients.count(a.at.top) != 0) continue;
      if (exists(state)) {
        clients.emplace(a.at.top, a.at.window);
      } else if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i) next.push_back({a.at.top, children[i]});
      }
    }
    next.erase(std::remove_if(
                   next.begin(), next.end(),
                   [&](const Search& s) { return clients.count(s.top) != 0; }),
               next.end());
    level = std::move(next);
  }
  return clients;
}

// The child of the root that holds each of `ids` (a child of the root
// holds itself), climbing from all of them at once, a level a round trip;
// `rootChildren`, where known, ends a climb a level sooner.
// Windows that are gone, or lie deeper than any frame does, are missing.
std::unordered_map<xcb_window_t, xcb_window_t> framesOf(
    Connection& conn, const std::vector<xcb_window_t>& ids,
    const std::unordered_set<xcb_window_t>& rootChildren) {
  struct Climb {
    xcb_window_t id, at;
  };
  std::unordered_map<xcb_window_t, xcb_window_t> frames;
  std::vector<Climb> level;
  for (xcb_window_t id : ids) {
    if (rootChildren.count(id) != 0) {
      frames.emplace(id, id);
    } else if (id != XCB_NONE && id != conn.root()) {
      level.push_back({id, id});
    }
  }
  for (int depth = 0; depth < 2 * kClientDepth && !level.empty(); ++depth) {
    std::vector<xcb_query_tree_cookie_t> asked;
    asked.reserve(level.size());
    for (const Climb& c : level) {
      asked.push_back(xcb_query_tree(conn.xcb(), c.at));
    }
    std::vector<Climb> next;
    for (size_t i = 0; i < level.size(); ++i) {
      Reply<xcb_query_tree_reply_t> tree =
          conn.replyTo<xcb_query_tree_reply_t>(asked[i]);
      if (!tree || tree->parent == XCB_NONE) continue;
      if (tree->parent == conn.root()) {
        frames.emplace(level[i].id, level[i].at);
      } else if (rootChildren.count(tree->parent) != 0) {
        // A child of the root already known: no need to ask its parent.
        frames.emplace(level[i].id, tree->parent);
      } else {
        next.push_back({level[i].id, tree->parent});
      }
    }
    level = std::move(next);
  }
  return frames;
}

std::optional<Entry> entryOf(Connection& conn, xcb_window_t id) {
  const auto frames = framesOf(conn, {id}, {});
  const auto found = frames.find(id);
  if (found == frames.end()) return std::nullopt;
  return Entry{id, found->second, true};
}

}  // namespace

bool hasWindowManager(Connection& conn) {
  const xcb_atom_t check = conn.ewmh()->_NET_SUPPORTING_WM_CHECK;
  const std::vector<uint32_t> named =
      wordsOf(readProperty(conn, askProperty(conn, conn.root(), check, 1)));
  if (named.empty() || named.front() == XCB_NONE) return false;
  // A window manager that died leaves the property naming a window that no
  // longer names itself.
  const std::vector<uint32_t> self =
      wordsOf(readProperty(conn, askProperty(conn, named.front(), check, 1)));
  return !self.empty() && self.front() == named.front();
}

std::vector<Window> listWindows(Connection& conn,
                                const Source::WindowDetails& wanted) {
  xcb_connection_t* c = conn.xcb();
  // Both lists asked at once; which one counts is known after the check.
  const xcb_get_property_cookie_t stackingCookie = askProperty(
      conn, conn.root(), conn.ewmh()->_NET_CLIENT_LIST_STACKING, 1u << 20);
  const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(c, conn.root());
  const bool managed = hasWindowManager(conn);
  const PropertyReply stacking = readProperty(conn, stackingCookie);
  Reply<xcb_query_tree_reply_t> tree =
      conn.replyTo<xcb_query_tree_reply_t>(treeCookie);
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const std::vector<xcb_window_t> tops(
      children, children + xcb_query_tree_children_length(tree.get()));
  const bool byClientList = managed && exists(stacking);

  std::vector<Entry> entries;
  if (byClientList) {
    const std::unordered_set<xcb_window_t> rootChildren(tops.begin(),
                                                        tops.end());
    std::unordered_set<xcb_window_t> seen;
    std::vector<xcb_window_t> ids;
    // The list runs from the bottom of the stack up. A client may write
    // anything in it: the root and repeated entries are no windows of
    // their own.
    const std::vector<uint32_t> stack = wordsOf(stacking);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      const xcb_window_t id = *it;
      if (id == XCB_NONE || id == conn.root() || !seen.insert(id).second) {
        continue;
      }
      ids.push_back(id);
    }
    const std::unordered_map<xcb_window_t, xcb_window_t> frames =
        framesOf(conn, ids, rootChildren);
    for (xcb_window_t id : ids) {
      const auto frame = frames.find(id);
      if (frame != frames.end()) entries.push_back({id, frame->second, true});
    }
  } else {
    // Without a client list the windows are the root's mapped children,
    // each with the client it holds, if any, and the unmapped ones that hold
    // a client: a manager without EWMH (twm) unmaps an iconic window's frame.
    std::vector<xcb_get_window_attributes_cookie_t> asked;
    asked.reserve(tops.size());
    for (xcb_window_t top : tops) {
      asked.push_back(xcb_get_window_attributes(c, top));
    }
    std::vector<xcb_window_t> present;
    std::unordered_set<xcb_window_t> mapped;
    for (size_t i = 0; i < tops.size(); ++i) {
      Reply<xcb_get_window_attributes_reply_t> a =
          conn.replyTo<xcb_get_window_attributes_reply_t>(asked[i]);
      if (!a) continue;
      present.push_back(tops[i]);
      if (a->map_state != XCB_MAP_STATE_UNMAPPED) mapped.insert(tops[i]);
    }
    const std::unordered_map<xcb_window_t, xcb_window_t> clients =
        clientsUnder(conn, present);
    for (auto it = present.rbegin(); it != present.rend(); ++it) {
      const auto found = clients.find(*it);
      if (found != clients.end()) {
        entries.push_back({found->second, *it, true});
      } else if (mapped.count(*it) != 0) {
        entries.push_back({*it, *it, true});
      }
    }
  }

  std::vector<Collected> collected =
      readEntries(conn, entries, managed, wanted);
  std::vector<Window> windows;
  windows.reserve(collected.size());
  for (Collected& got : collected) windows.push_back(std::move(got.window));
  return windows;
}

std::optional<Window> readWindow(Connection& conn, xcb_window_t id) {
  const std::optional<Entry> entry = entryOf(conn, id);
  if (!entry) return std::nullopt;
  std::vector<Collected> one =
      readEntries(conn, {*entry}, hasWindowManager(conn), {});
  if (one.empty()) return std::nullopt;
  return std::move(one.front().window);
}

std::optional<Placement> placementOf(Connection& conn, xcb_window_t id,
                                     bool managed) {
  const std::optional<Entry> entry = entryOf(conn, id);
  if (!entry) return std::nullopt;
  return collectPlacement(conn, askPlacement(conn, *entry, managed, true));
}

}  // namespace x11
}  // namespace desktop
