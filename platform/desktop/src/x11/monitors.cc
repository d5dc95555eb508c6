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
std::optional<double> xftDpi(Connection& conn) {
  xcb_connection_t* c = conn.xcb();
  Reply<xcb_get_property_reply_t> resources =
      conn.replyTo<xcb_get_property_reply_t>(
          xcb_get_property(c, 0, conn.root(), XCB_ATOM_RESOURCE_MANAGER,
                           XCB_ATOM_STRING, 0, 1 << 20));
  if (!resources || resources->format != 8) return std::nullopt;
  const char* bytes =
      static_cast<const char*>(xcb_get_property_value(resources.get()));
  const std::string text(bytes, xcb_get_property_value_length(resources.get()));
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

// The manager's work area for its current desktop, in root coordinates.
std::optional<Rect> workArea(Connection& conn) {
  xcb_ewmh_connection_t* ewmh = conn.ewmh();
  uint32_t current = 0;
  Reply<xcb_get_property_reply_t> desktop =
      conn.replyTo<xcb_get_property_reply_t>(
          xcb_ewmh_get_current_desktop(ewmh, conn.screenNumber()));
  if (desktop && desktop->format == 32 &&
      xcb_get_property_value_length(desktop.get()) >= 4) {
    current = *static_cast<uint32_t*>(xcb_get_property_value(desktop.get()));
  }
  Reply<xcb_get_property_reply_t> areas =
      conn.replyTo<xcb_get_property_reply_t>(
          xcb_ewmh_get_workarea(ewmh, conn.screenNumber()));
  if (!areas || areas->format != 32) return std::nullopt;
  const size_t count =
      static_cast<size_t>(xcb_get_property_value_length(areas.get())) / 16;
  if (count == 0) return std::nullopt;
  const auto* values =
      static_cast<const uint32_t*>(xcb_get_property_value(areas.get()));
  const uint32_t* a = values + 4 * (current < count ? current : 0);
  return Rect{static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]),
              static_cast<int32_t>(a[2]), static_cast<int32_t>(a[3])};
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

// The refresh rate and rotation of the CRTC showing `output`, from the
// screen's resources (its modes).
void readCrtc(Connection& conn,
              const xcb_randr_get_screen_resources_current_reply_t* resources,
              xcb_randr_output_t output, Monitor* m) {
  xcb_connection_t* c = conn.xcb();
  Reply<xcb_randr_get_output_info_reply_t> info =
      conn.replyTo<xcb_randr_get_output_info_reply_t>(
          xcb_randr_get_output_info(c, output, resources->config_timestamp));
  if (!info || info->crtc == XCB_NONE) return;
  Reply<xcb_randr_get_crtc_info_reply_t> crtc =
      conn.replyTo<xcb_randr_get_crtc_info_reply_t>(
          xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp));
  if (!crtc || crtc->mode == XCB_NONE) return;
  m->rotation = degrees(crtc->rotation);
  const xcb_randr_mode_info_t* modes =
      xcb_randr_get_screen_resources_current_modes(resources);
  const int count =
      xcb_randr_get_screen_resources_current_modes_length(resources);
  for (int i = 0; i < count; ++i) {
    const xcb_randr_mode_info_t& mode = modes[i];
    if (mode.id != crtc->mode) continue;
    if (mode.htotal != 0 && mode.vtotal != 0 && mode.dot_clock != 0) {
      m->refreshRate = static_cast<double>(mode.dot_clock) /
                       (static_cast<double>(mode.htotal) * mode.vtotal);
    }
  }
}

std::vector<Monitor> randrMonitors(Connection& conn, bool* answered) {
  xcb_connection_t* c = conn.xcb();
  Reply<xcb_randr_get_monitors_reply_t> listed =
      conn.replyTo<xcb_randr_get_monitors_reply_t>(
          xcb_randr_get_monitors(c, conn.root(), 1));
  *answered = listed != nullptr;
  if (!listed) return {};
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources =
      conn.replyTo<xcb_randr_get_screen_resources_current_reply_t>(
          xcb_randr_get_screen_resources_current(c, conn.root()));
  std::vector<Monitor> monitors;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(listed.get());
       it.rem != 0; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* info = it.data;
    Monitor m;
    Reply<xcb_get_atom_name_reply_t> name =
        conn.replyTo<xcb_get_atom_name_reply_t>(
            xcb_get_atom_name(c, info->name));
    m.name = name ? std::string(xcb_get_atom_name_name(name.get()),
                                xcb_get_atom_name_name_length(name.get()))
                  : "monitor " + std::to_string(monitors.size() + 1);
    m.bounds = {info->x, info->y, info->width, info->height};
    m.pixelWidth = info->width;
    m.pixelHeight = info->height;
    m.primary = info->primary != 0;
    if (resources && xcb_randr_monitor_info_outputs_length(info) > 0) {
      readCrtc(conn, resources.get(), xcb_randr_monitor_info_outputs(info)[0],
               &m);
    }
    monitors.push_back(std::move(m));
  }
  return monitors;
}

}  // namespace

std::vector<Monitor> readMonitors(Connection& conn) {
  std::vector<Monitor> monitors;
  if (conn.hasRandrMonitors()) {
    bool answered = false;
    monitors = randrMonitors(conn, &answered);
    if (!answered) return {};
    // RandR need not name a primary: the first monitor is, as it is the
    // desktop window's (root_geometry.cc), so that one always is.
    if (!monitors.empty() &&
        std::none_of(monitors.begin(), monitors.end(),
                     [](const Monitor& m) { return m.primary; })) {
      monitors.front().primary = true;
    }
  }
  if (monitors.empty()) {
    const auto root = conn.geometry().size(conn);
    if (!root) return {};
    Monitor m;
    m.name = "screen";
    m.bounds = {0, 0, root->width, root->height};
    m.pixelWidth = root->width;
    m.pixelHeight = root->height;
    m.primary = true;
    monitors.push_back(std::move(m));
  }
  const std::optional<double> dpi = xftDpi(conn);
  const std::optional<Rect> area = workArea(conn);
  for (Monitor& m : monitors) {
    if (dpi) m.scale = *dpi / 96;
    if (area) m.workArea = intersection(*area, m.bounds);
  }
  return monitors;
}

}  // namespace x11
}  // namespace desktop
