// A small X client for the live-display tests: it maps solid-colour
// windows of known classes at known places, reports what the server holds
// of them, and destroys them on request. One command a line on standard
// input, one answer a line on standard output; every wait is on the
// server's own events or properties, bounded by a timeout.
//
// It says "ready" once connected. Commands and their answers:
//   map CLASS TITLE X Y W H RRGGBB [nopid]   window ID, once mapped
//   many N CLASS                             windows N, all mapped
//   paint ID RRGGBB                          painted ID (its background
//                                            that colour, and cleared)
//   move ID X Y [W H]                        moved ID (one ConfigureWindow,
//                                            as a manager moves a frame;
//                                            resized too when W H given)
//   destroy ID                               destroyed ID
//   destroy-all                              destroyed N
//   churn N                                  churned N (N times: map one,
//                                            destroy it)
//   unmap ID                                 unmapped ID
//   hide ID                                  hidden ID (_NET_WM_STATE_HIDDEN)
//   wm-name-only ID TITLE...                 titled ID (WM_NAME alone)
//   net-state ID add|remove STATE [STATE]    asked ID (_NET_WM_STATE_STATE
//                                            asked of the manager)
//   to-desktop ID N                          asked ID (_NET_WM_DESKTOP)
//   activate ID                              asked ID (_NET_ACTIVE_WINDOW)
//   iconify ID                               asked ID (WM_CHANGE_STATE)
//   size-grid ID BW BH IW IH                 gridded ID (WM_NORMAL_HINTS:
//                                            sizes of BW + i IW by BH + j IH,
//                                            at least BW by BH, as a
//                                            terminal asks)
//   fixed ID                                 fixed ID (WM_NORMAL_HINTS: the
//                                            minimum and maximum size its
//                                            size now, as a dialog asks)
//   max-size ID W H                          max-size ID (WM_NORMAL_HINTS:
//                                            at most W by H)
//   root-id                                  root ID
//   root-size                                root W H
//   geometry ID                              geometry X Y W H (the client,
//                                            in root coordinates)
//   frame ID                                 frame L R T B | frame none
//   opacity ID                               opacity VALUE | opacity none
//   wait-wm                                  wm | timeout
//   wait-compositor                          compositor | timeout
//   wait-reparent                            reparented | timeout (a
//                                            manager without EWMH runs
//                                            once it frames a probe)
//   prop ID|root NAME TYPE 8 TEXT            prop ID (TEXT with \0, \n,
//   prop ID|root NAME TYPE 32 N...           \\ and \xHH escapes; the
//                                            property replaced, as a
//                                            hostile client may set it)
//   fake-wm                                  fake-wm ID (a window that
//                                            claims _NET_SUPPORTING_WM_CHECK,
//                                            managing nothing)
//   comm TEXT                                comm (this process's name, with
//                                            the escapes above)
//   clients-of PID                           clients N (the connections the
//                                            server holds from process PID,
//                                            by X-Resource's client pids)
//   grab MS                                  grabbed, then holds a server
//                                            grab for MS ms, or until
//                                            input comes (a line, or its
//                                            end), before the next command
//                                            is read
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::seconds(10);

xcb_connection_t* c;
xcb_screen_t* screen;
std::set<xcb_window_t> made;

xcb_atom_t atom(const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

// Waits for an event that `match` accepts; others are dropped. False on
// timeout.
template <typename Match>
bool waitFor(Match&& match,
             Clock::time_point deadline = Clock::now() + kTimeout) {
  xcb_flush(c);
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      const bool found = match(e);
      std::free(e);
      if (found) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(c)) return false;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

uint8_t type(const xcb_generic_event_t* e) { return e->response_type & 0x7f; }

// The root visual's channel masks (TrueColor).
uint32_t redMask = 0xff0000, greenMask = 0xff00, blueMask = 0xff;

// The pixel value of 0xRRGGBB in the root visual: each channel's high bits.
uint32_t pixelOf(uint32_t rgb) {
  auto place = [](uint32_t value, uint32_t mask) {
    const int shift = __builtin_ctz(mask);
    const int bits = 32 - __builtin_clz(mask >> shift);
    return (value >> (8 - bits)) << shift;
  };
  return place(rgb >> 16 & 0xff, redMask) | place(rgb >> 8 & 0xff, greenMask) |
         place(rgb & 0xff, blueMask);
}

// Placed by the program: a window manager keeps the place asked for.
xcb_size_hints_t placedHints(int x, int y, int w, int h) {
  xcb_size_hints_t hints{};
  xcb_icccm_size_hints_set_position(&hints, 1, x, y);
  xcb_icccm_size_hints_set_size(&hints, 1, w, h);
  xcb_icccm_size_hints_set_win_gravity(&hints, XCB_GRAVITY_NORTH_WEST);
  return hints;
}

xcb_window_t create(const std::string& cls, const std::string& title, int x,
                    int y, int w, int h, uint32_t rgb, bool pid) {
  const xcb_window_t id = xcb_generate_id(c);
  const uint32_t values[] = {pixelOf(rgb), XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root,
                    static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  std::string wmClass = cls + '\0' + cls + '\0';
  wmClass[0] = static_cast<char>(std::tolower(wmClass[0]));
  xcb_icccm_set_wm_class(c, id, static_cast<uint32_t>(wmClass.size()),
                         wmClass.data());
  static const xcb_atom_t netWmName = atom("_NET_WM_NAME");
  static const xcb_atom_t utf8 = atom("UTF8_STRING");
  static const xcb_atom_t netWmPid = atom("_NET_WM_PID");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmName, utf8, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, static_cast<uint32_t>(title.size()),
                      title.data());
  if (pid) {
    const uint32_t self = static_cast<uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmPid,
                        XCB_ATOM_CARDINAL, 32, 1, &self);
  }
  xcb_size_hints_t hints = placedHints(x, y, w, h);
  xcb_icccm_set_wm_normal_hints(c, id, &hints);
  xcb_map_window(c, id);
  made.insert(id);
  return id;
}

bool waitMapped(std::set<xcb_window_t> pending) {
  return pending.empty() || waitFor([&](xcb_generic_event_t* e) {
           if (type(e) == XCB_MAP_NOTIFY) {
             pending.erase(
                 reinterpret_cast<xcb_map_notify_event_t*>(e)->window);
           }
           return pending.empty();
         });
}

bool destroy(xcb_window_t id) {
  xcb_destroy_window(c, id);
  made.erase(id);
  return waitFor([&](xcb_generic_event_t* e) {
    return type(e) == XCB_DESTROY_NOTIFY &&
           reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == id;
  });
}

std::vector<uint32_t> cardinals(xcb_window_t id, xcb_atom_t property) {
  std::vector<uint32_t> values;
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, id, property, XCB_ATOM_ANY, 0, 64), nullptr);
  if (r != nullptr && r->format == 32) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    values.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return values;
}

// Polls `ready` every few milliseconds until it holds or the time is up:
// for server state that sends no event to this client.
template <typename Ready>
bool pollUntil(Ready&& ready) {
  const auto deadline = Clock::now() + kTimeout;
  while (!ready()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// TEXT with \0, \n, \\ and \xHH turned into the bytes they stand for.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char e = text[++i];
    if (e == '0') {
      out.push_back('\0');
    } else if (e == 'n') {
      out.push_back('\n');
    } else if (e == 'x' && i + 2 < text.size()) {
      out.push_back(
          static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(e);
    }
  }
  return out;
}

void sync() {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Each command reads its arguments from `in` and gives its answer line.
using Arguments = std::istringstream;
using Command = std::string (*)(Arguments& in);

std::string windowAnswer(bool done, const char* word, xcb_window_t id) {
  return (done ? std::string(word) + " " : "timeout ") + std::to_string(id);
}

// The client's geometry, or nullopt when it is gone.
std::optional<xcb_get_geometry_reply_t> geometryOf(xcb_window_t id) {
  xcb_get_geometry_reply_t* g =
      xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
  if (g == nullptr) return std::nullopt;
  const xcb_get_geometry_reply_t copy = *g;
  std::free(g);
  return copy;
}

// Replaces the window's WM_NORMAL_HINTS with its place and size and what
// `add` sets; "none ID" when the window is gone.
template <typename Add>
std::string setHints(xcb_window_t id, const char* word, Add&& add) {
  const auto g = geometryOf(id);
  if (!g) return "none " + std::to_string(id);
  xcb_size_hints_t hints = placedHints(g->x, g->y, g->width, g->height);
  add(hints, *g);
  xcb_icccm_set_wm_normal_hints(c, id, &hints);
  sync();
  return std::string(word) + " " + std::to_string(id);
}

std::string mapCommand(Arguments& in) {
  std::string cls, title, colour, flag;
  int x, y, w, h;
  in >> cls >> title >> x >> y >> w >> h >> colour >> flag;
  const xcb_window_t id = create(
      cls, title, x, y, w, h,
      static_cast<uint32_t>(std::stoul(colour, nullptr, 16)), flag != "nopid");
  return windowAnswer(waitMapped({id}), "window", id);
}

// Fills the window with a new colour, as a client drawing into it does.
std::string paintCommand(Arguments& in) {
  xcb_window_t id;
  std::string colour;
  in >> id >> colour;
  const uint32_t pixel = static_cast<uint32_t>(std::stoul(colour, nullptr, 16));
  xcb_change_window_attributes(c, id, XCB_CW_BACK_PIXEL, &pixel);
  xcb_clear_area(c, 0, id, 0, 0, 0, 0);
  sync();
  return "painted " + std::to_string(id);
}

std::string moveCommand(Arguments& in) {
  xcb_window_t id;
  int32_t x, y;
  uint32_t w = 0, h = 0;
  in >> id >> x >> y >> w >> h;
  const uint32_t place[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                            w, h};
  uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
  if (w > 0 && h > 0) {
    mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
  }
  xcb_configure_window(c, id, mask, place);
  sync();
  return "moved " + std::to_string(id);
}

std::string manyCommand(Arguments& in) {
  int n;
  std::string cls;
  in >> n >> cls;
  std::set<xcb_window_t> ids;
  for (int i = 0; i < n; ++i) {
    ids.insert(create(cls, cls + std::to_string(i), 10 + (i % 40) * 20,
                      10 + (i / 40) * 20, 16, 16, 0x336699, true));
  }
  return (waitMapped(ids) ? "windows " : "timeout ") + std::to_string(n);
}

std::string destroyCommand(Arguments& in) {
  xcb_window_t id;
  in >> id;
  return windowAnswer(destroy(id), "destroyed", id);
}

std::string destroyAllCommand(Arguments&) {
  const std::set<xcb_window_t> all = made;
  for (xcb_window_t id : all) xcb_destroy_window(c, id);
  made.clear();
  sync();
  return "destroyed " + std::to_string(all.size());
}

std::string churnCommand(Arguments& in) {
  int n;
  in >> n;
  for (int i = 0; i < n; ++i) {
    const xcb_window_t id =
        create("Churn", "churn", 50 + i % 300, 60, 40, 30, 0xcc2222, true);
    waitMapped({id});
    destroy(id);
  }
  return "churned " + std::to_string(n);
}

std::string unmapCommand(Arguments& in) {
  xcb_window_t id;
  in >> id;
  xcb_unmap_window(c, id);
  return windowAnswer(
      waitFor([&](xcb_generic_event_t* e) {
        return type(e) == XCB_UNMAP_NOTIFY &&
               reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == id;
      }),
      "unmapped", id);
}

std::string hideCommand(Arguments& in) {
  xcb_window_t id;
  in >> id;
  static const xcb_atom_t state = atom("_NET_WM_STATE");
  static const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, 1,
                      &hidden);
  // Answered once the server has it: a reply comes after the change.
  sync();
  return "hidden " + std::to_string(id);
}

// Asks the window manager, as EWMH has a client do, to change a window's
// state: a client message to the root naming the window and up to five
// words.
void askManager(xcb_window_t id, const char* message,
                std::vector<uint32_t> words) {
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = id;
  e.type = atom(message);
  words.resize(5);
  for (size_t i = 0; i < 5; ++i) e.data.data32[i] = words[i];
  xcb_send_event(
      c, 0, screen->root,
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
      reinterpret_cast<const char*>(&e));
  sync();
}

// "net-state ID add|remove STATE [STATE]": _NET_WM_STATE_<STATE> asked of
// the manager.
std::string netStateCommand(Arguments& in) {
  xcb_window_t id;
  std::string action, first, second;
  in >> id >> action >> first >> second;
  const auto named = [](const std::string& s) -> uint32_t {
    return s.empty() ? 0 : atom(("_NET_WM_STATE_" + s).c_str());
  };
  askManager(id, "_NET_WM_STATE",
             {action == "add" ? 1u : 0u, named(first), named(second), 1});
  return "asked " + std::to_string(id);
}

// "to-desktop ID N": the window moved to workspace N (0xFFFFFFFF: all).
std::string toDesktopCommand(Arguments& in) {
  xcb_window_t id;
  uint32_t desktop;
  in >> id >> desktop;
  askManager(id, "_NET_WM_DESKTOP", {desktop, 1});
  return "asked " + std::to_string(id);
}

// "activate ID": the window asked to be the active one, as a pager asks
// (a manager may refuse an application focus).
std::string activateCommand(Arguments& in) {
  xcb_window_t id;
  in >> id;
  askManager(id, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0});
  return "asked " + std::to_string(id);
}

// "iconify ID": WM_CHANGE_STATE to IconicState, as ICCCM has a client ask.
std::string iconifyCommand(Arguments& in) {
  xcb_window_t id;
  in >> id;
  askManager(id, "WM_CHANGE_STATE", {3});
  return "asked " + std::to_string(id);
}

// The title in WM_NAME alone, as older toolkits set it: Latin-1, and no
// _NET_WM_NAME.
std::string wmNameOnlyCommand(Arguments& in) {
  xcb_window_t id;
  in >> id;
  std::string title;
  std::getline(in >> std::ws, title);
  static const xcb_atom_t netWmName = atom("_NET_WM_NAME");
  xcb_delete_property(c, id, netWmName);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, static_cast<uint32_t>(title.size()),
                      title.data());
  sync();
  return "titled " + std::to_string(id);
}

std::string sizeGridCommand(Arguments& in) {
  xcb_window_t id;
  int baseW, baseH, incW, incH;
  in >> id >> baseW >> baseH >> incW >> incH;
  return setHints(id, "gridded", [&](xcb_size_hints_t& hints, const auto&) {
    xcb_icccm_size_hints_set_base_size(&hints, baseW, baseH);
    xcb_icccm_size_hints_set_min_size(&hints, baseW, baseH);
    xcb_icccm_size_hints_set_resize_inc(&hints, incW, incH);
  });
}

std::string fixedCommand(Arguments& in) {
  xcb_window_t id;
  in >> id;
  return setHints(id, "fixed", [&](xcb_size_hints_t& hints, const auto& g) {
    xcb_icccm_size_hints_set_min_size(&hints, g.width, g.height);
    xcb_icccm_size_hints_set_max_size(&hints, g.width, g.height);
  });
}

std::string maxSizeCommand(Arguments& in) {
  xcb_window_t id;
  int w, h;
  in >> id >> w >> h;
  return setHints(id, "max-size", [&](xcb_size_hints_t& hints, const auto&) {
    xcb_icccm_size_hints_set_max_size(&hints, w, h);
  });
}

std::string rootIdCommand(Arguments&) {
  return "root " + std::to_string(screen->root);
}

std::string rootSizeCommand(Arguments&) {
  const auto g = geometryOf(screen->root);
  return "root " + std::to_string(g ? g->width : 0) + " " +
         std::to_string(g ? g->height : 0);
}

std::string geometryCommand(Arguments& in) {
  xcb_window_t id;
  in >> id;
  const auto g = geometryOf(id);
  xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, id, screen->root, 0, 0), nullptr);
  std::ostringstream out;
  if (g && t) {
    out << "geometry " << t->dst_x << " " << t->dst_y << " " << g->width << " "
        << g->height;
  } else {
    out << "geometry none";
  }
  std::free(t);
  return out.str();
}

// A list of CARDINALs as the answer `word` V..., or `word` none when the
// property does not have `count` of them.
std::string cardinalsAnswer(const char* word, xcb_window_t id,
                            const char* property, size_t count) {
  const std::vector<uint32_t> v = cardinals(id, atom(property));
  std::string out = word;
  if (v.size() != count) return out + " none";
  for (uint32_t value : v) out += " " + std::to_string(value);
  return out;
}

std::string frameCommand(Arguments& in) {
  xcb_window_t id;
  in >> id;
  return cardinalsAnswer("frame", id, "_NET_FRAME_EXTENTS", 4);
}

std::string opacityCommand(Arguments& in) {
  xcb_window_t id;
  in >> id;
  return cardinalsAnswer("opacity", id, "_NET_WM_WINDOW_OPACITY", 1);
}

// Maps the probe window until `seen` accepts an event about it (a manager
// that was not yet running saw no map request: it is asked again, each
// 100 ms, by `again`). False on timeout.
template <typename Seen, typename Again>
bool probeUntil(Seen&& seen, Again&& again) {
  const xcb_window_t probe =
      create("Probe", "probe", 0, 0, 10, 10, 0x000000, true);
  const auto deadline = Clock::now() + kTimeout;
  bool done = false;
  while (!done && Clock::now() < deadline) {
    done = waitFor([&](xcb_generic_event_t* e) { return seen(e, probe); },
                   Clock::now() + std::chrono::milliseconds(100));
    if (!done) again(probe);
  }
  destroy(probe);
  return done;
}

std::string waitWmCommand(Arguments&) {
  static const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
  const bool claimed = pollUntil([&] {
    const std::vector<uint32_t> w = cardinals(screen->root, check);
    return w.size() == 1 && cardinals(w[0], check) == w;
  });
  // A window manager that has just claimed the screen may still drop the
  // map requests it gets while starting: it runs once it maps a probe.
  const bool running =
      claimed &&
      probeUntil(
          [](xcb_generic_event_t* e, xcb_window_t probe) {
            return type(e) == XCB_MAP_NOTIFY &&
                   reinterpret_cast<xcb_map_notify_event_t*>(e)->window ==
                       probe;
          },
          [](xcb_window_t probe) { xcb_map_window(c, probe); });
  return running ? "wm" : "timeout";
}

std::string waitReparentCommand(Arguments&) {
  const bool framed = probeUntil(
      [](xcb_generic_event_t* e, xcb_window_t probe) {
        return type(e) == XCB_REPARENT_NOTIFY &&
               reinterpret_cast<xcb_reparent_notify_event_t*>(e)->window ==
                   probe;
      },
      [](xcb_window_t probe) {
        xcb_unmap_window(c, probe);
        xcb_map_window(c, probe);
      });
  return framed ? "reparented" : "timeout";
}

std::string waitCompositorCommand(Arguments&) {
  static const xcb_atom_t selection = atom("_NET_WM_CM_S0");
  return pollUntil([&] {
    xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = r != nullptr && r->owner != XCB_NONE;
    std::free(r);
    return owned;
  })
             ? "compositor"
             : "timeout";
}

std::string propCommand(Arguments& in) {
  std::string target, name, typeName;
  int format;
  in >> target >> name >> typeName >> format;
  const xcb_window_t id = target == "root"
                              ? screen->root
                              : static_cast<xcb_window_t>(std::stoul(target));
  const xcb_atom_t property = atom(name.c_str());
  const xcb_atom_t kind = atom(typeName.c_str());
  if (format == 8) {
    std::string text;
    std::getline(in >> std::ws, text);
    const std::string bytes = unescape(text);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, property, kind, 8,
                        static_cast<uint32_t>(bytes.size()), bytes.data());
  } else {
    std::vector<uint32_t> values;
    for (uint32_t v; in >> v;) values.push_back(v);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, property, kind, 32,
                        static_cast<uint32_t>(values.size()), values.data());
  }
  sync();
  return "prop " + target;
}

std::string fakeWmCommand(Arguments&) {
  static const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
  const xcb_window_t id = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, -10, -10, 1, 1,
                    0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                    nullptr);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, check, XCB_ATOM_WINDOW, 32,
                      1, &id);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, check,
                      XCB_ATOM_WINDOW, 32, 1, &id);
  sync();
  return "fake-wm " + std::to_string(id);
}

std::string commCommand(Arguments& in) {
  std::string text;
  std::getline(in >> std::ws, text);
  prctl(PR_SET_NAME, unescape(text).c_str(), 0, 0, 0);
  return "comm";
}

std::string clientsOfCommand(Arguments& in) {
  uint32_t pid = 0;
  in >> pid;
  // Every client (client None), each with the pid the server knows of it.
  xcb_res_client_id_spec_t all{XCB_NONE,
                               XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  xcb_res_query_client_ids_reply_t* r = xcb_res_query_client_ids_reply(
      c, xcb_res_query_client_ids(c, 1, &all), nullptr);
  if (r == nullptr) return "none";
  int count = 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(r); it.rem != 0;
       xcb_res_client_id_value_next(&it)) {
    if (xcb_res_client_id_value_value_length(it.data) == 1 &&
        *xcb_res_client_id_value_value(it.data) == pid) {
      ++count;
    }
  }
  std::free(r);
  return "clients " + std::to_string(count);
}

// Answers before the grab is held through, so that the test can act
// during it, and can end it by writing (or closing) this client's input.
std::string grabCommand(Arguments& in) {
  int ms;
  in >> ms;
  xcb_grab_server(c);
  sync();
  std::cout << "grabbed" << std::endl;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  while (poll(&input, 1, ms) < 0 && errno == EINTR) {
  }
  xcb_ungrab_server(c);
  sync();
  return {};
}

const std::map<std::string, Command> kCommands = {
    {"map", mapCommand},
    {"many", manyCommand},
    {"paint", paintCommand},
    {"move", moveCommand},
    {"destroy", destroyCommand},
    {"destroy-all", destroyAllCommand},
    {"churn", churnCommand},
    {"unmap", unmapCommand},
    {"hide", hideCommand},
    {"wm-name-only", wmNameOnlyCommand},
    {"net-state", netStateCommand},
    {"to-desktop", toDesktopCommand},
    {"activate", activateCommand},
    {"iconify", iconifyCommand},
    {"size-grid", sizeGridCommand},
    {"fixed", fixedCommand},
    {"max-size", maxSizeCommand},
    {"root-id", rootIdCommand},
    {"root-size", rootSizeCommand},
    {"geometry", geometryCommand},
    {"frame", frameCommand},
    {"opacity", opacityCommand},
    {"wait-wm", waitWmCommand},
    {"wait-reparent", waitReparentCommand},
    {"wait-compositor", waitCompositorCommand},
    {"prop", propCommand},
    {"fake-wm", fakeWmCommand},
    {"comm", commCommand},
    {"clients-of", clientsOfCommand},
    {"grab", grabCommand},
};

void run(const std::string& line) {
  Arguments in(line);
  std::string command;
  in >> command;
  const auto found = kCommands.find(command);
  const std::string answer =
      found != kCommands.end() ? found->second(in) : "unknown " + command;
  if (!answer.empty()) std::cout << answer << std::endl;
}

}  // namespace

int main() {
  int number = 0;
  c = xcb_connect(nullptr, &number);
  if (xcb_connection_has_error(c)) {
    std::cerr << "x11_test_client: cannot open the display\n";
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < number; ++i) xcb_screen_next(&it);
  screen = it.data;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem != 0;
       xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem != 0;
         xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        redMask = v.data->red_mask;
        greenMask = v.data->green_mask;
        blueMask = v.data->blue_mask;
      }
    }
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (!line.empty()) run(line);
  }
  xcb_disconnect(c);
  return 0;
}
