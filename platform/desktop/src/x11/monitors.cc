#include "monitors.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace desktop {
namespace x11 {
namespace {

// Xft.dpi from the root's RESOURCE_MANAGER (lines "name:\tvalue"), as the
// toolkits read it; nullopt where it is not set or not a number.
std::optional<double> xftDpi(const xcb_get_property_reply_t* resources) {
  if (resources == nullptr || resources->format != 8) return std::nullopt;
  const char* bytes = static_cast<const char*>(
      xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(resources)));
  const std::string text(bytes,
                         xcb_get_property_value_length(
                             const_cast<xcb_get_property_reply_t*>(resources)));
  const std::string key = "Xft.dpi:";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, key.size(), key) == 0) {
      const std::string value =
          text.substr(at + key.size(), end - at - key.size());
      char* rest = nullptr;
      const double dpi = std::strtod(value.c_str(), &rest);
      // A dpi no screen has (inf, 1e300, 0.001) is no scale at all.
      if (rest != value.c_str() && dpi >= 24 && dpi <= 2400) return dpi;
      return std::nullopt;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// The manager's work area for its current desktop, in root coordinates,
// from _NET_CURRENT_DESKTOP and _NET_WORKAREA.
std::optional<Rect> workArea(const xcb_get_property_reply_t* desktop,
                             const xcb_get_property_reply_t* areas) {
  auto* d = const_cast<xcb_get_property_reply_t*>(desktop);
  auto* a = const_cast<xcb_get_property_reply_t*>(areas);
  uint32_t current = 0;
  if (d != nullptr && d->format == 32 &&
      xcb_get_property_value_length(d) >= 4) {
    current = *static_cast<uint32_t*>(xcb_get_property_value(d));
  }
  if (a == nullptr || a->format != 32) return std::nullopt;
  const size_t count =
      static_cast<size_t>(xcb_get_property_value_length(a)) / 16;
  if (count == 0) return std::nullopt;
  const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(a));
  const uint32_t* r = values + 4 * (current < count ? current : 0);
  return Rect{static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1]),
              static_cast<int32_t>(r[2]), static_cast<int32_t>(r[3])};
}

// The part of `a` inside `b`; nullopt when they do not meet.
std::optional<Rect> intersection(const Rect& a, const Rect& b) {
  const int64_t left = std::max<int64_t>(a.left, b.left);
  const int64_t top = std::max<int64_t>(a.top, b.top);
  const int64_t right = std::min(a.right(), b.right());
  const int64_t bottom = std::min(a.bottom(), b.bottom());
  if (right <= left || bottom <= top) return std::nullopt;
  return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
              static_cast<int32_t>(right - left),
              static_cast<int32_t>(bottom - top)};
}

int degrees(uint16_t rotation) {
  if (rotation & XCB_RANDR_ROTATION_ROTATE_90) return 90;
  if (rotation & XCB_RANDR_ROTATION_ROTATE_180) return 180;
  if (rotation & XCB_RANDR_ROTATION_ROTATE_270) return 270;
  return 0;
}

// The refresh rate and rotation `crtc` shows, its mode found among the
// screen's resources.
void readCrtc(const xcb_randr_get_screen_resources_current_reply_t* resources,
              const xcb_randr_get_crtc_info_reply_t* crtc, Monitor* m) {
  if (crtc->mode == XCB_NONE) return;
  m->rotation = degrees(crtc->rotation);
  auto* r =
      const_cast<xcb_randr_get_screen_resources_current_reply_t*>(resources);
  const xcb_randr_mode_info_t* modes =
      xcb_randr_get_screen_resources_current_modes(r);
  const int count = xcb_randr_get_screen_resources_current_modes_length(r);
  for (int i = 0; i < count; ++i) {
    const xcb_randr_mode_info_t& mode = modes[i];
    if (mode.id != crtc->mode) continue;
    if (mode.htotal != 0 && mode.vtotal != 0 && mode.dot_clock != 0) {
      m->refreshRate = static_cast<double>(mode.dot_clock) /
                       (static_cast<double>(mode.htotal) * mode.vtotal);
    }
  }
}

// The monitors as the server gives them now, in three round trips: the
// lists and the root's properties together, then each monitor's name and
// first output, then those outputs' CRTCs. *answered is false when the
// server did not answer.
std::vector<Monitor> readFromServer(Connection& conn, bool* answered) {
  xcb_connection_t* c = conn.xcb();
  xcb_ewmh_connection_t* ewmh = conn.ewmh();
  const bool randr = conn.hasRandrMonitors();
  xcb_randr_get_monitors_cookie_t listedCookie{};
  xcb_randr_get_screen_resources_current_cookie_t resourcesCookie{};
  if (randr) {
    listedCookie = xcb_randr_get_monitors(c, conn.root(), 1);
    resourcesCookie = xcb_randr_get_screen_resources_current(c, conn.root());
  }
  const xcb_get_property_cookie_t databaseCookie =
      xcb_get_property(c, 0, conn.root(), XCB_ATOM_RESOURCE_MANAGER,
                       XCB_ATOM_STRING, 0, 1 << 20);
  const xcb_get_property_cookie_t desktopCookie =
      xcb_ewmh_get_current_desktop(ewmh, conn.screenNumber());
  const xcb_get_property_cookie_t areasCookie =
      xcb_ewmh_get_workarea(ewmh, conn.screenNumber());

  Reply<xcb_randr_get_monitors_reply_t> listed;
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources;
  if (randr) {
    listed = conn.replyTo<xcb_randr_get_monitors_reply_t>(listedCookie);
    resources = conn.replyTo<xcb_randr_get_screen_resources_current_reply_t>(
        resourcesCookie);
  }
  const auto database = conn.replyTo<xcb_get_property_reply_t>(databaseCookie);
  const auto desktop = conn.replyTo<xcb_get_property_reply_t>(desktopCookie);
  const auto areas = conn.replyTo<xcb_get_property_reply_t>(areasCookie);
  *answered = !conn.broken() && (!randr || listed != nullptr);
  if (!*answered) return {};

  std::vector<Monitor> monitors;
  std::vector<const xcb_randr_monitor_info_t*> infos;
  if (listed) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(listed.get());
         it.rem != 0; xcb_randr_monitor_info_next(&it)) {
      infos.push_back(it.data);
    }
  }
  std::vector<xcb_get_atom_name_cookie_t> nameCookies;
  std::vector<std::optional<xcb_randr_get_output_info_cookie_t>> outputCookies;
  for (const xcb_randr_monitor_info_t* info : infos) {
    nameCookies.push_back(xcb_get_atom_name(c, info->name));
    auto* i = const_cast<xcb_randr_monitor_info_t*>(info);
    if (resources && xcb_randr_monitor_info_outputs_length(i) > 0) {
      outputCookies.push_back(
          xcb_randr_get_output_info(c, xcb_randr_monitor_info_outputs(i)[0],
                                    resources->config_timestamp));
    } else {
      outputCookies.push_back(std::nullopt);
    }
  }
  std::vector<std::optional<xcb_randr_get_crtc_info_cookie_t>> crtcCookies;
  for (size_t k = 0; k < infos.size(); ++k) {
    const xcb_randr_monitor_info_t* info = infos[k];
    Monitor m;
    Reply<xcb_get_atom_name_reply_t> name =
        conn.replyTo<xcb_get_atom_name_reply_t>(nameCookies[k]);
    m.name = name ? std::string(xcb_get_atom_name_name(name.get()),
                                xcb_get_atom_name_name_length(name.get()))
                  : "monitor " + std::to_string(monitors.size() + 1);
    m.bounds = {info->x, info->y, info->width, info->height};
    m.pixelWidth = info->width;
    m.pixelHeight = info->height;
    m.primary = info->primary != 0;
    std::optional<xcb_randr_get_crtc_info_cookie_t> crtc;
    if (outputCookies[k]) {
      Reply<xcb_randr_get_output_info_reply_t> output =
          conn.replyTo<xcb_randr_get_output_info_reply_t>(*outputCookies[k]);
      if (output && output->crtc != XCB_NONE) {
        crtc = xcb_randr_get_crtc_info(c, output->crtc,
                                       resources->config_timestamp);
      }
    }
    crtcCookies.push_back(crtc);
    monitors.push_back(std::move(m));
  }
  for (size_t k = 0; k < monitors.size(); ++k) {
    if (!crtcCookies[k]) continue;
    Reply<xcb_randr_get_crtc_info_reply_t> crtc =
        conn.replyTo<xcb_randr_get_crtc_info_reply_t>(*crtcCookies[k]);
    if (crtc) readCrtc(resources.get(), crtc.get(), &monitors[k]);
  }
  if (conn.broken()) {
    *answered = false;
    return {};
  }

  if (monitors.empty()) {
    const auto root = conn.geometry().size(conn);
    if (!root) {
      *answered = false;
      return {};
    }
    Monitor m;
    m.name = "screen";
    m.bounds = {0, 0, root->width, root->height};
    m.pixelWidth = root->width;
    m.pixelHeight = root->height;
    m.primary = true;
    monitors.push_back(std::move(m));
  }
  const std::optional<double> dpi = xftDpi(database.get());
  const std::optional<Rect> area = workArea(desktop.get(), areas.get());
  for (Monitor& m : monitors) {
    if (dpi) m.scale = *dpi / 96;
    if (area) m.workArea = intersection(*area, m.bounds);
  }
  return monitors;
}

}  // namespace

std::vector<Monitor> readMonitors(Connection& conn) {
  bool answered = false;
  std::vector<Monitor> monitors = readFromServer(conn, &answered);
  if (!answered) return {};
  return monitors;
}

}  // namespace x11
}  // namespace desktop
