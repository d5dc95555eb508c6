#include "root_geometry.h"

#include <xcb/randr.h>

#include "connection.h"

namespace desktop {
namespace x11 {

bool RootGeometry::watch(Connection& conn) {
  if (watching_) return true;
  xcb_connection_t* c = conn.xcb();
  // Selected before the first read, so that no change after it is missed.
  // Structure events of the root are ones any number of clients may
  // select.
  // Property changes tell of the work area, the current desktop and the
  // resource database, which the monitors' record holds.
  const uint32_t mask =
      XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, conn.root(), XCB_CW_EVENT_MASK, &mask);
  const xcb_query_extension_reply_t* randr =
      xcb_get_extension_data(c, &xcb_randr_id);
  if (randr != nullptr && randr->present) {
    xcb_randr_select_input(c, conn.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  }
  watching_ = true;
  return true;
}

bool RootGeometry::readSize(Connection& conn) {
  xcb_connection_t* c = conn.xcb();
  Reply<xcb_get_geometry_reply_t> root =
      conn.replyTo<xcb_get_geometry_reply_t>(xcb_get_geometry(c, conn.root()));
  if (!root) return false;
  size_ = {root->width, root->height};
  sizeKnown_ = true;
  return true;
}

void RootGeometry::readMonitors(Connection& conn) {
  primary_.reset();
  monitorsKnown_ = true;
  if (!conn.hasRandrMonitors()) return;
  xcb_connection_t* c = conn.xcb();
  Reply<xcb_randr_get_monitors_reply_t> monitors =
      conn.replyTo<xcb_randr_get_monitors_reply_t>(
          xcb_randr_get_monitors(c, conn.root(), 1));
  if (!monitors) {
    monitorsKnown_ = false;  // asked again next time
    return;
  }
  std::optional<xcb_randr_monitor_info_t> chosen;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get());
       it.rem != 0; xcb_randr_monitor_info_next(&it)) {
    if (!chosen || (it.data->primary && !chosen->primary)) chosen = *it.data;
  }
  if (chosen) {
    primary_ = MonitorEdges{chosen->x, chosen->y, chosen->x + chosen->width,
                            chosen->y + chosen->height};
  }
}

std::optional<RootGeometry::Size> RootGeometry::size(Connection& conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!watch(conn)) return std::nullopt;
  if (!sizeKnown_ && !readSize(conn)) return std::nullopt;
  return size_;
}

std::optional<MonitorEdges> RootGeometry::primaryMonitor(Connection& conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!watch(conn)) return std::nullopt;
  if (!monitorsKnown_) readMonitors(conn);
  return primary_;
}

void RootGeometry::forgetSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  sizeKnown_ = false;
}

bool RootGeometry::handle(Connection& conn, const xcb_generic_event_t* event) {
  const bool changed = screenChanged(conn, event);
  if (changed) ++monitorChanges_;
  return changed;
}

bool RootGeometry::screenChanged(Connection& conn,
                                 const xcb_generic_event_t* event) {
  const uint8_t type = event->response_type & 0x7f;
  if (type == XCB_PROPERTY_NOTIFY) {
    const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    const xcb_ewmh_connection_t* ewmh = conn.ewmh();
    if (e->window == conn.root() && (e->atom == XCB_ATOM_RESOURCE_MANAGER ||
                                     e->atom == ewmh->_NET_WORKAREA ||
                                     e->atom == ewmh->_NET_CURRENT_DESKTOP)) {
      ++monitorChanges_;
    }
    return false;
  }
  if (type == XCB_CONFIGURE_NOTIFY) {
    const auto* e =
        reinterpret_cast<const xcb_configure_notify_event_t*>(event);
    if (e->window != conn.root()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    size_ = {e->width, e->height};
    sizeKnown_ = true;
    // The server also says so when RandR monitors are set or deleted,
    // which send no RandR event.
    monitorsKnown_ = false;
    return true;
  }
  // The extension's data was fetched when the connection opened.
  const xcb_query_extension_reply_t* randr =
      xcb_get_extension_data(conn.xcb(), &xcb_randr_id);
  if (randr == nullptr || !randr->present) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (type == randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
    // Its size is before rotation; the root's own ConfigureNotify, or a
    // read, gives the size as the root has it.
    sizeKnown_ = false;
    monitorsKnown_ = false;
    return true;
  }
  if (type == randr->first_event + XCB_RANDR_NOTIFY) {
    monitorsKnown_ = false;
    return true;
  }
  return false;
}

}  // namespace x11
}  // namespace desktop
