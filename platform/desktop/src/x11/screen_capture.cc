#include "screen_capture.h"

#include <xcb/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "../rgba_pixels.h"

namespace desktop {
namespace x11 {
namespace {

// The bytes a ZPixmap row of `width` pixels takes.
size_t rowBytes(const PixelFormat& f, int32_t width) {
  const size_t bits = static_cast<size_t>(width) * f.bitsPerPixel;
  const size_t pad = f.scanlinePad == 0 ? 32 : f.scanlinePad;
  return (bits + pad - 1) / pad * pad / 8;
}

// The wait for the image of a small area: the server answers within tens
// of microseconds, which a thread woken from sleep by the answer would
// nearly double, so it asks again at once for a while before it sleeps.
// A larger area's copy takes the server longer than that while.
std::chrono::microseconds replyEagerness(size_t bytes) {
  constexpr size_t kEagerBytes = size_t{1} << 20;
  return bytes <= kEagerBytes ? std::chrono::microseconds{100}
                              : std::chrono::microseconds{0};
}

int shiftOf(uint32_t mask) { return mask == 0 ? 0 : __builtin_ctz(mask); }

// The channel `mask` selects, widened to 8 bits by repeating its high bits.
uint8_t channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  const uint32_t bits = 32 - __builtin_clz(mask >> shiftOf(mask));
  uint32_t v = (pixel & mask) >> shiftOf(mask);
  if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
  v <<= 8 - bits;
  return static_cast<uint8_t>(v | v >> bits);
}

// One row of the server's image (not of the bgrx format) into pixels of
// `order`.
void convertRow(const PixelFormat& f, const uint8_t* from, int32_t width,
                uint8_t* to, PixelOrder order) {
  const int bytes = f.bitsPerPixel / 8;
  const bool rgba = order == PixelOrder::kRgba;
  for (int32_t x = 0; x < width; ++x, from += bytes, to += 4) {
    uint32_t p = 0;
    for (int i = 0; i < bytes; ++i) {
      const int shift = f.msbFirst ? 8 * (bytes - 1 - i) : 8 * i;
      p |= uint32_t{from[i]} << shift;
    }
    to[rgba ? 2 : 0] = channel(p, f.blueMask);
    to[1] = channel(p, f.greenMask);
    to[rgba ? 0 : 2] = channel(p, f.redMask);
    to[3] = rgba ? 255 : 0;
  }
}

void copyImage(const PixelFormat& f, const uint8_t* image, int32_t width,
               int32_t height, uint8_t* pixels, size_t stride,
               PixelOrder order) {
  const size_t from = rowBytes(f, width);
  if (f.isBgrx() && order == PixelOrder::kRgba) {
    bgrxToRgba(image, from, pixels, stride, width, height);
    return;
  }
  if (f.isBgrx() && from == stride) {
    std::memcpy(pixels, image, from * static_cast<size_t>(height));
    return;
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = image + static_cast<size_t>(y) * from;
    uint8_t* to = pixels + static_cast<size_t>(y) * stride;
    if (f.isBgrx()) {
      std::memcpy(to, row, static_cast<size_t>(width) * 4);
    } else {
      convertRow(f, row, width, to, order);
    }
  }
}

// The image of `r` (inside the root) through the kept segment. False, with
// *tryPlain set, when MIT-SHM cannot be used; false alone when the server
// refused.
bool readShm(Connection& conn, const Rect& r, uint8_t* pixels, size_t stride,
             PixelOrder order, bool* tryPlain) {
  const PixelFormat& f = conn.format();
  const size_t bytes = rowBytes(f, r.width) * static_cast<size_t>(r.height);
  ShmSegment* seg = conn.segment(bytes);
  if (seg == nullptr) {
    *tryPlain = true;
    return false;
  }
  Reply<xcb_shm_get_image_reply_t> reply =
      conn.replyTo<xcb_shm_get_image_reply_t>(
          xcb_shm_get_image(
              conn.xcb(), conn.root(), static_cast<int16_t>(r.left),
              static_cast<int16_t>(r.top), static_cast<uint16_t>(r.width),
              static_cast<uint16_t>(r.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
              seg->id, 0),
          nullptr, replyEagerness(bytes));
  if (!reply) return false;
  copyImage(f, seg->address, r.width, r.height, pixels, stride, order);
  return true;
}

bool readPlainOf(Connection& conn, xcb_drawable_t drawable, const Rect& r,
                 uint8_t* pixels, size_t stride, PixelOrder order) {
  const PixelFormat& f = conn.format();
  Reply<xcb_get_image_reply_t> reply = conn.replyTo<xcb_get_image_reply_t>(
      xcb_get_image(conn.xcb(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                    static_cast<int16_t>(r.left), static_cast<int16_t>(r.top),
                    static_cast<uint16_t>(r.width),
                    static_cast<uint16_t>(r.height), ~0u));
  if (!reply) return false;
  const size_t needed = rowBytes(f, r.width) * static_cast<size_t>(r.height);
  if (static_cast<size_t>(xcb_get_image_data_length(reply.get())) < needed) {
    return false;
  }
  copyImage(f, xcb_get_image_data(reply.get()), r.width, r.height, pixels,
            stride, order);
  return true;
}

bool readPlain(Connection& conn, const Rect& r, uint8_t* pixels, size_t stride,
               PixelOrder order) {
  return readPlainOf(conn, conn.root(), r, pixels, stride, order);
}

// Black over `area` (`pixels` holds it) in `order`.
void fillBlack(const Rect& area, uint8_t* pixels, size_t stride,
               PixelOrder order) {
  const size_t width = static_cast<size_t>(area.width);
  for (int32_t y = 0; y < area.height; ++y) {
    uint8_t* row = pixels + static_cast<size_t>(y) * stride;
    if (order == PixelOrder::kBgrx) {
      std::memset(row, 0, width * 4);
      continue;
    }
    const uint32_t black = 0xff000000u;  // 0, 0, 0, 255 in memory
    for (size_t x = 0; x < width; ++x) std::memcpy(row + 4 * x, &black, 4);
  }
}

// captureRoot on a root of the size `root`.
bool captureWithin(Connection& conn, const RootGeometry::Size& root,
                   const Rect& area, uint8_t* pixels, size_t stride,
                   PixelOrder order) {
  const PixelFormat& f = conn.format();
  xcb_connection_t* c = conn.xcb();
  // The part of the area on the root; the rest is black. Requests carry
  // 16-bit coordinates, which every root fits.
  const int64_t x0 = std::max<int64_t>(area.left, 0);
  const int64_t y0 = std::max<int64_t>(area.top, 0);
  const int64_t x1 = std::min<int64_t>(area.right(), root.width);
  const int64_t y1 = std::min<int64_t>(area.bottom(), root.height);
  if (x0 >= x1 || y0 >= y1 || x0 != area.left || y0 != area.top ||
      x1 != area.right() || y1 != area.bottom()) {
    fillBlack(area, pixels, stride, order);
  }
  if (x0 >= x1 || y0 >= y1) return true;
  const Rect inside{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                    static_cast<int32_t>(x1 - x0),
                    static_cast<int32_t>(y1 - y0)};
  uint8_t* origin = pixels + static_cast<size_t>(y0 - area.top) * stride +
                    static_cast<size_t>(x0 - area.left) * 4;

  // Into a surface this connection lent: the server writes in place.
  const size_t rows = rowBytes(f, inside.width);
  if (f.isBgrx() && rows == stride) {
    const size_t bytes = stride * static_cast<size_t>(inside.height);
    if (const auto surface = conn.surfaceAt(origin, bytes)) {
      Reply<xcb_shm_get_image_reply_t> reply =
          conn.replyTo<xcb_shm_get_image_reply_t>(
              xcb_shm_get_image(
                  c, conn.root(), static_cast<int16_t>(inside.left),
                  static_cast<int16_t>(inside.top),
                  static_cast<uint16_t>(inside.width),
                  static_cast<uint16_t>(inside.height), ~0u,
                  XCB_IMAGE_FORMAT_Z_PIXMAP, surface->id,
                  static_cast<uint32_t>(origin - surface->address)),
              nullptr, replyEagerness(bytes));
      if (reply) {
        if (order == PixelOrder::kRgba) {
          bgrxToRgba(origin, stride, origin, stride, inside.width,
                     inside.height);
        }
        return true;
      }
      if (conn.broken()) return false;
    }
  }

  std::lock_guard<std::mutex> lock(conn.captureMutex());
  bool tryPlain = !conn.shmUsable();
  if (!tryPlain && readShm(conn, inside, origin, stride, order, &tryPlain)) {
    return true;
  }
  return tryPlain && readPlain(conn, inside, origin, stride, order);
}

}  // namespace

bool readDrawable(Connection& conn, xcb_drawable_t drawable, int32_t width,
                  int32_t height, uint8_t* pixels, size_t stride) {
  return readPlainOf(conn, drawable, Rect{0, 0, width, height}, pixels, stride,
                     PixelOrder::kBgrx);
}

bool readableFormat(const PixelFormat& f) {
  return (f.bitsPerPixel == 32 || f.bitsPerPixel == 16) && f.redMask != 0 &&
         f.greenMask != 0 && f.blueMask != 0;
}

bool captureRoot(Connection& conn, const Rect& area, uint8_t* pixels,
                 size_t stride, PixelOrder order) {
  if (!readableFormat(conn.format())) return false;
  // The size kept from the server's events. A read the server refuses may
  // have asked for more than a root that had just shrunk, so it is tried
  // again on the size read afresh, a few times while resizes follow each
  // other.
  constexpr int kAttempts = 4;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) conn.geometry().forgetSize();
    const auto root = conn.geometry().size(conn);
    if (!root) return false;
    if (captureWithin(conn, *root, area, pixels, stride, order)) return true;
    if (conn.broken()) return false;
  }
  return false;
}

void prepareRootSurface(Connection& conn) {
  // XWayland's root shows nothing to read.
  if (conn.isXWayland()) return;
  const PixelFormat& f = conn.format();
  const auto root = conn.geometry().size(conn);
  if (!f.isBgrx() || !root || root->width <= 0 || root->height <= 0) return;
  const size_t stride = static_cast<size_t>(root->width) * 4;
  const auto surface =
      conn.lendSurface(stride * static_cast<size_t>(root->height));
  if (!surface) return;
  captureRoot(conn, Rect{0, 0, root->width, root->height}, surface->address,
              stride);
  // Read once, so this process has mapped every page too.
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < surface->size; i += 4096) sink = surface->address[i];
  (void)sink;
  conn.returnSurface(*surface);
}

}  // namespace x11
}  // namespace desktop
