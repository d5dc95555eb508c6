#include "screen_damage.h"

#include <xcb/damage.h>

#include <algorithm>
#include <cstdint>

#include "connection.h"
#include "damaged_pixels.h"

namespace desktop {
namespace x11 {
namespace {

// The most pixels read with a batch of reports: past it the watcher reads
// them, on its own thread, as a larger change needs.
constexpr int64_t kReadWithDamagePixels = 128 * 128;

// Whether sequence number `a` comes before `b` (they wrap).
bool before(unsigned int a, unsigned int b) {
  return static_cast<int32_t>(a - b) < 0;
}

bool meets(const Rect& a, const Rect& b) {
  return a.left < b.right() && b.left < a.right() && a.top < b.bottom() &&
         b.top < a.bottom();
}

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
      {{notify.area.x, notify.area.y, notify.area.width, notify.area.height},
       event.full_sequence});
  return true;
}

void ScreenDamage::screenChanged(unsigned int sequence) {
  // Every place a root can have: X coordinates are 16-bit.
  taken_.push_back({{0, 0, 65536, 65536}, sequence});
}

bool ScreenDamage::publish(Connection& conn) {
  if (!hub_.listened()) {
    // No one to tell: a listener made later starts with a whole read.
    taken_.clear();
    round_.reset();
    return false;
  }
  if (round_) {
    // The reports that came before the answer are of requests the server
    // had carried out whole: they go out with the round's, and a read
    // taken before one of them came may no longer show its area. Later
    // ones wait for the next round. Without an answer (the connection
    // broke) everything goes: nothing more is to come.
    Round round = std::move(*round_);
    round_.reset();
    std::vector<Rect> since;
    auto kept = taken_.begin();
    for (const Report& r : taken_) {
      if (!round.fence || before(r.sequence, *round.fence)) {
        since.push_back(r.area);
      } else {
        *kept++ = r;
      }
    }
    taken_.erase(kept, taken_.end());
    auto& reads = round.reads;
    reads.erase(std::remove_if(reads.begin(), reads.end(),
                               [&](const auto& read) {
                                 if (read == nullptr) return true;
                                 for (const Rect& a : since) {
                                   if (meets(a, read->area)) return true;
                                 }
                                 return false;
                               }),
                reads.end());
    round.areas.insert(round.areas.end(), since.begin(), since.end());
    hub_.add(round.areas, reads);
  }
  if (taken_.empty()) return false;
  Round round;
  int64_t pixels = 0;
  for (const Report& r : taken_) {
    round.areas.push_back(r.area);
    pixels += int64_t{r.area.width} * r.area.height;
  }
  taken_.clear();
  if (pixels <= kReadWithDamagePixels) {
    round.reads = readDamagedPixels(conn, round.areas, &round.fence);
  }
  if (!round.fence) round.fence = conn.fence();
  round_ = std::move(round);
  return true;
}

}  // namespace x11
}  // namespace desktop
