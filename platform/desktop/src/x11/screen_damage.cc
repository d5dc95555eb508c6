#include "screen_damage.h"

#include <xcb/damage.h>

#include "connection.h"
#include "damaged_pixels.h"

namespace desktop {
namespace x11 {
namespace {

// The most pixels read with a batch of reports: past it the watcher reads
// them, on its own thread, as a larger change needs.
constexpr int64_t kReadWithDamagePixels = 128 * 128;

// Set in a report's level while more reports of the same drawing follow
// (one a rectangle of its region).
constexpr uint8_t kMoreFollow = 0x80;

}  // namespace

std::unique_ptr<ScreenDamage> ScreenDamage::start(Connection& conn) {
  xcb_connection_t* c = conn.xcb();
  const xcb_query_extension_reply_t* ext =
      xcb_get_extension_data(c, &xcb_damage_id);
  if (ext == nullptr || !ext->present) return nullptr;
  // The client must say which version it speaks before using DAMAGE.
  if (!conn.replyTo<xcb_damage_query_version_reply_t>(xcb_damage_query_version(
          c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION))) {
    return nullptr;
  }
  const xcb_damage_damage_t damage = xcb_generate_id(c);
  if (!conn.succeeded(xcb_damage_create_checked(
          c, damage, conn.root(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES))) {
    return nullptr;
  }
  auto out = std::unique_ptr<ScreenDamage>(new ScreenDamage);
  out->damage_ = damage;
  out->notifyEvent_ =
      static_cast<uint8_t>(ext->first_event + XCB_DAMAGE_NOTIFY);
  return out;
}

void ScreenDamage::stop(Connection& conn) {
  xcb_damage_destroy(conn.xcb(), damage_);
  xcb_flush(conn.xcb());
}

bool ScreenDamage::handle(const xcb_generic_event_t& event) {
  if ((event.response_type & 0x7f) != notifyEvent_) return false;
  const auto& notify =
      reinterpret_cast<const xcb_damage_notify_event_t&>(event);
  // The area is in the root's coordinates, the screen's.
  taken_.push_back(
      {notify.area.x, notify.area.y, notify.area.width, notify.area.height});
  drawingUnfinished_ = (notify.level & kMoreFollow) != 0;
  return true;
}

void ScreenDamage::screenChanged() {
  // Every place a root can have: X coordinates are 16-bit.
  taken_.push_back({0, 0, 65536, 65536});
}

bool ScreenDamage::publish(Connection& conn) {
  // A drawing's rectangles go out together: a frame made of some of them
  // would show the drawing half done. The rest are on their way (the
  // server sends them in one go, though a reader may see the first part
  // alone).
  if (taken_.empty() || drawingUnfinished_) return false;
  std::vector<Rect> areas;
  areas.swap(taken_);
  int64_t pixels = 0;
  for (const Rect& r : areas) pixels += int64_t{r.width} * r.height;
  std::vector<std::shared_ptr<const DamagedPixels>> read;
  if (pixels <= kReadWithDamagePixels && hub_.listened()) {
    read = readDamagedPixels(conn, areas);
  }
  hub_.add(areas, read);
  return !read.empty();
}

}  // namespace x11
}  // namespace desktop
