#include "damaged_pixels.h"

#include <xcb/shm.h>

#include <cstdint>
#include <cstring>

#include "connection.h"

namespace desktop {
namespace x11 {

std::vector<std::shared_ptr<const DamagedPixels>> readDamagedPixels(
    Connection& conn, const std::vector<Rect>& areas,
    std::optional<unsigned int>* answered) {
  answered->reset();
  std::vector<std::shared_ptr<const DamagedPixels>> read(areas.size());
  // Other formats need a conversion the captures do; XWayland's root shows
  // nothing to read.
  if (conn.isXWayland() || !conn.format().isBgrx()) return read;
  const auto root = conn.geometry().size(conn);
  if (!root) return read;
  // Each area's place in the segment; SIZE_MAX: not read here.
  std::vector<size_t> offsets(areas.size(), SIZE_MAX);
  size_t total = 0;
  for (size_t i = 0; i < areas.size(); ++i) {
    const Rect& r = areas[i];
    if (r.empty() || r.left < 0 || r.top < 0 || r.right() > root->width ||
        r.bottom() > root->height) {
      continue;
    }
    offsets[i] = total;
    total += static_cast<size_t>(r.width) * 4 * static_cast<size_t>(r.height);
  }
  if (total == 0) return read;

  std::lock_guard<std::mutex> lock(conn.captureMutex());
  ShmSegment* seg = conn.shmUsable() ? conn.segment(total) : nullptr;
  if (seg == nullptr) return read;
  xcb_connection_t* c = conn.xcb();
  std::vector<xcb_shm_get_image_cookie_t> cookies(areas.size());
  for (size_t i = 0; i < areas.size(); ++i) {
    if (offsets[i] == SIZE_MAX) continue;
    const Rect& r = areas[i];
    cookies[i] = xcb_shm_get_image(
        c, conn.root(), static_cast<int16_t>(r.left),
        static_cast<int16_t>(r.top), static_cast<uint16_t>(r.width),
        static_cast<uint16_t>(r.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
        seg->id, static_cast<uint32_t>(offsets[i]));
  }
  // Every reply is taken, in order, even after one failed.
  for (size_t i = 0; i < areas.size(); ++i) {
    if (offsets[i] == SIZE_MAX) continue;
    Reply<xcb_generic_error_t> error;
    const auto reply =
        conn.replyTo<xcb_shm_get_image_reply_t>(cookies[i], &error);
    if (reply || error) *answered = cookies[i].sequence;
    if (!reply) continue;
    const Rect& r = areas[i];
    auto pixels = std::make_shared<DamagedPixels>();
    pixels->area = r;
    pixels->stride = static_cast<size_t>(r.width) * 4;
    pixels->pixels.assign(seg->address + offsets[i],
                          seg->address + offsets[i] +
                              pixels->stride * static_cast<size_t>(r.height));
    read[i] = std::move(pixels);
  }
  return read;
}

}  // namespace x11
}  // namespace desktop
