#include "screencopy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace desktop {
namespace wayland {
namespace {

// Whether `format` holds blue, green, red, x in byte order (little-endian
// ARGB/XRGB) or red, green, blue, x (ABGR/XBGR); others are not read.
enum class Order { kBgrx, kRgbx, kUnknown };
Order orderOf(uint32_t format) {
  switch (format) {
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888:
      return Order::kBgrx;
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888:
      return Order::kRgbx;
    default:
      return Order::kUnknown;
  }
}

void copyRow(Order order, const uint8_t* from, int32_t width, uint8_t* to) {
  if (order == Order::kBgrx) {
    std::memcpy(to, from, static_cast<size_t>(width) * 4);
    return;
  }
  // Red and blue change places: bytes 10 20 30 40 become 30 20 10 40. kUnknown would land here
  // too, so placeFrame turns it away first.
  for (int32_t x = 0; x < width; ++x, from += 4, to += 4) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
    to[3] = from[3];
  }
}

// One frame in flight for one output, filled in by its events.
struct Frame {
  Output* output = nullptr;
  Rect place;  // the part of the output copied, in logical coordinates
  zwlr_screencopy_frame_v1* frame = nullptr;
  bool described = false;  // an shm buffer was offered
  bool offersDone = false;
  uint32_t format = 0, width = 0, height = 0, stride = 0;
  bool yInvert = false;
  bool copyAsked = false;  // copy was sent
  bool ready = false, failed = false;
  bool readyUnasked = false;  // ready came before copy was sent
};

// An offer in an unreadable format is still recorded, so that the wait for `described` can end; a
// later offer overwrites it.
void frameBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format,
                 uint32_t width, uint32_t height, uint32_t stride) {
  auto* f = static_cast<Frame*>(data);
  // The first format this code can read wins; a compositor offers its
  // preferred one first.
  if (f->described && orderOf(f->format) != Order::kUnknown) return;
  f->described = true;
  f->format = format;
  f->width = width;
  f->height = height;
  f->stride = stride;
}

void frameFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
  static_cast<Frame*>(data)->yInvert =
      flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}

void frameReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t,
                uint32_t) {
  auto* f = static_cast<Frame*>(data);
  // A frame before the copy holds nothing of ours: the buffer still shows
  // the previous capture, or nothing.
  if (!f->copyAsked) f->readyUnasked = true;
  f->ready = true;
}

void frameFailed(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<Frame*>(data)->failed = true;
}

void frameDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t,
                 uint32_t) {}

void frameDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t,
                 uint32_t) {}

void frameBufferDone(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<Frame*>(data)->offersDone = true;
}

// The entries follow the protocol's event order. The handlers that do nothing are needed too,
// since libwayland aborts when an event arrives for a null entry.
const zwlr_screencopy_frame_v1_listener kFrameListener = {
    frameBuffer, frameFlags,  frameReady,     frameFailed,
    frameDamage, frameDmabuf, frameBufferDone};

}  // namespace

bool placeFrame(const Image& frame, bool yInvert, int32_t transform,
                const Rect& place, const Rect& area, uint8_t* pixels,
                size_t stride) {
  const Order order = orderOf(frame.format);
  if (order == Order::kUnknown || !knownTransform(transform) ||
      frame.width == 0 || frame.height == 0 || place.empty() ||
      uint64_t{frame.stride} < uint64_t{frame.width} * 4) {
    return false;
  }
  const int64_t x0 = std::max<int64_t>(place.left, area.left);
  const int64_t y0 = std::max<int64_t>(place.top, area.top);
  const int64_t x1 = std::min<int64_t>(place.right(), area.right());
  const int64_t y1 = std::min<int64_t>(place.bottom(), area.bottom());
  if (x0 >= x1 || y0 >= y1) return true;
  const auto bw = static_cast<int64_t>(frame.width);
  const auto bh = static_cast<int64_t>(frame.height);
  const auto sourceRow = [&](int64_t by) {
    return frame.data +
           static_cast<size_t>(yInvert ? bh - 1 - by : by) * frame.stride;
  };
  uint8_t* origin = pixels + static_cast<size_t>(y0 - area.top) * stride +
                    static_cast<size_t>(x0 - area.left) * 4;
  const auto width = static_cast<int32_t>(x1 - x0);

  if (transform == WL_OUTPUT_TRANSFORM_NORMAL && bw == place.width &&
      bh == place.height) {
    for (int64_t y = y0; y < y1; ++y) {
      copyRow(order, sourceRow(y - place.top) + (x0 - place.left) * 4, width,
              origin + static_cast<size_t>(y - y0) * stride);
    }
    return true;
  }

  // A scaled or turned output: each logical pixel from the nearest pixel of
  // the frame as the output shows it (flipped first, then turned
  // anticlockwise by a quarter per step).
  const bool sideways = transform % 2 == 1;
  const int64_t ow = sideways ? bh : bw, oh = sideways ? bw : bh;
  const bool flipped = transform >= WL_OUTPUT_TRANSFORM_FLIPPED;
  const int turns = transform & 3;
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* to = origin + static_cast<size_t>(y - y0) * stride;
    const int64_t oy = (y - place.top) * oh / place.height;
    for (int64_t x = x0; x < x1; ++x, to += 4) {
      int64_t ox = (x - place.left) * ow / place.width;
      if (flipped) ox = ow - 1 - ox;
      int64_t bx, by;
      switch (turns) {
        case 0:
          bx = ox, by = oy;
          break;
        case 1:
          bx = oy, by = bh - 1 - ox;
          break;
        case 2:
          bx = bw - 1 - ox, by = bh - 1 - oy;
          break;
        default:
          bx = bw - 1 - oy, by = ox;
          break;
      }
      copyRow(order, sourceRow(by) + bx * 4, 1, to);
    }
  }
  return true;
}

bool readsFormat(uint32_t format) { return orderOf(format) != Order::kUnknown; }

Rect placedArea(uint32_t width, uint32_t height, bool yInvert,
                int32_t transform, const Rect& place, const Rect& damaged) {
  const auto bw = static_cast<int64_t>(width),
             bh = static_cast<int64_t>(height);
  if (!knownTransform(transform) || bw == 0 || bh == 0 || place.empty()) {
    return {};
  }
  // Half-open spans of the buffer's columns and of the rows placeFrame
  // counts (bottom-up rows counted from the top of the image they hold).
  int64_t bx0 = std::max<int64_t>(damaged.left, 0);
  int64_t bx1 = std::min<int64_t>(damaged.right(), bw);
  int64_t by0 = std::max<int64_t>(damaged.top, 0);
  int64_t by1 = std::min<int64_t>(damaged.bottom(), bh);
  if (bx0 >= bx1 || by0 >= by1) return {};
  if (yInvert) {
    const int64_t top = bh - by1;
    by1 = bh - by0;
    by0 = top;
  }
  // Back through the turn, to the output as it shows the frame.
  int64_t ox0, ox1, oy0, oy1;
  switch (transform & 3) {
    case 0:
      ox0 = bx0, ox1 = bx1, oy0 = by0, oy1 = by1;
      break;
    case 1:
      ox0 = bh - by1, ox1 = bh - by0, oy0 = bx0, oy1 = bx1;
      break;
    case 2:
      ox0 = bw - bx1, ox1 = bw - bx0, oy0 = bh - by1, oy1 = bh - by0;
      break;
    default:
      ox0 = by0, ox1 = by1, oy0 = bw - bx1, oy1 = bw - bx0;
      break;
  }
  const bool sideways = transform % 2 == 1;
  const int64_t ow = sideways ? bh : bw, oh = sideways ? bw : bh;
  if (transform >= WL_OUTPUT_TRANSFORM_FLIPPED) {
    const int64_t left = ow - ox1;
    ox1 = ow - ox0;
    ox0 = left;
  }
  // placeFrame takes logical x's pixel from the output's column
  // x * ow / width, rounded down: the x whose column lies in [ox0, ox1)
  // are those from ox0 * width / ow up to ox1 * width / ow, rounded up.
  const auto up = [](int64_t v, int64_t over, int64_t under) {
    return (v * over + under - 1) / under;
  };
  const int64_t x0 = up(ox0, place.width, ow);
  const int64_t x1 = std::min<int64_t>(up(ox1, place.width, ow), place.width);
  const int64_t y0 = up(oy0, place.height, oh);
  const int64_t y1 = std::min<int64_t>(up(oy1, place.height, oh), place.height);
  if (x0 >= x1 || y0 >= y1) return {};
  return {static_cast<int32_t>(place.left + x0),
          static_cast<int32_t>(place.top + y0), static_cast<int32_t>(x1 - x0),
          static_cast<int32_t>(y1 - y0)};
}

namespace {

// Why a capture whose connection failed did not finish.
std::string connectionFailure(Display& display) {
  if (display.timedOut()) return "does not answer";
  const int error = wl_display_get_error(display.display());
  if (error == EPROTO) {
    const wl_interface* interface = nullptr;
    uint32_t id = 0;
    const uint32_t code =
        wl_display_get_protocol_error(display.display(), &interface, &id);
    return std::string("ended the connection over a protocol error (") +
           (interface != nullptr ? interface->name : "unknown") + " error " +
           std::to_string(code) + ")";
  }
  return "closed the connection";
}

// Why the compositor's description of an output or its frame cannot be
// used, or empty when it can.
std::string refusedFrame(const Frame& f) {
  const int32_t transform = f.output->transform;
  if (!knownTransform(transform)) {
    return "gave an output the transform " + std::to_string(transform) +
           ", which wl_output does not have";
  }
  if (!f.described || orderOf(f.format) == Order::kUnknown) {
    return "offered no screencopy buffer in a pixel format read here "
           "(XRGB8888, ARGB8888, XBGR8888, ABGR8888)";
  }
  if (f.width == 0 || f.height == 0 ||
      uint64_t{f.stride} < uint64_t{f.width} * 4 ||
      uint64_t{f.stride} * f.height > INT32_MAX) {
    return "offered a screencopy buffer that cannot be had (" +
           std::to_string(f.width) + " x " + std::to_string(f.height) +
           " pixels, rows " + std::to_string(f.stride) + " bytes apart)";
  }
  return {};
}

}  // namespace

bool captureOutputs(Display& display, const Rect& area, uint8_t* pixels,
                    size_t stride, std::string* why) {
  *why = "could not copy its outputs (screencopy)";
  if (display.screencopy() == nullptr) return false;
  const std::vector<Output*> outputs = display.outputs();
  // Every output the area meets, asked for at once: of each, only the part
  // the area covers.
  std::vector<Frame> frames;
  frames.reserve(outputs.size());
  bool covered = false;
  for (Output* o : outputs) {
    if (!intersects(o->logical, area)) continue;
    covered = covered || covers(o->logical, area);
    Frame& f = frames.emplace_back();
    f.output = o;
    f.place = intersection(o->logical, area);
    f.frame =
        covers(f.place, o->logical)
            ? zwlr_screencopy_manager_v1_capture_output(display.screencopy(), 0,
                                                        o->output)
            : zwlr_screencopy_manager_v1_capture_output_region(
                  display.screencopy(), 0, o->output,
                  f.place.left - o->logical.left, f.place.top - o->logical.top,
                  f.place.width, f.place.height);
    zwlr_screencopy_frame_v1_add_listener(f.frame, &kFrameListener, &f);
  }
  if (!covered) {
    for (int32_t y = 0; y < area.height; ++y) {
      std::memset(pixels + static_cast<size_t>(y) * stride, 0,
                  static_cast<size_t>(area.width) * 4);
    }
  }
  const bool listsOffers = display.screencopyVersion() >= 3;
  const auto destroyAll = [&] {
    for (Frame& f : frames) zwlr_screencopy_frame_v1_destroy(f.frame);
  };
  const auto fail = [&](std::string reason) {
    destroyAll();
    *why = std::move(reason);
    return false;
  };
  // The offers, and a round trip after them: whatever the compositor sent
  // before it saw a copy request (a ready too early) is known before any
  // copy is sent.
  if (!display.waitFor([&] {
        return std::all_of(frames.begin(), frames.end(), [&](const Frame& f) {
          return f.failed || (listsOffers ? f.offersDone : f.described);
        });
      }) ||
      !display.roundtrip()) {
    return fail(connectionFailure(display));
  }
  for (Frame& f : frames) {
    if (f.failed) return fail("could not copy its outputs (screencopy)");
    if (f.readyUnasked) {
      return fail("sent a screencopy frame before it was asked to copy one");
    }
    std::string refused = refusedFrame(f);
    if (!refused.empty()) return fail(std::move(refused));
    std::unique_ptr<ShmBuffer>& kept = f.output->capture;
    if (!kept || kept->format != f.format || kept->width != f.width ||
        kept->height != f.height || kept->stride != f.stride) {
      kept.reset();
      kept = display.makeBuffer(f.format, f.width, f.height, f.stride);
      if (!kept) {
        return fail("could not copy its outputs (no shared-memory buffer of " +
                    std::to_string(uint64_t{f.stride} * f.height) +
                    " bytes could be made)");
      }
    }
    f.copyAsked = true;
    zwlr_screencopy_frame_v1_copy(f.frame, kept->buffer);
  }
  if (!display.waitFor([&] {
        return std::all_of(frames.begin(), frames.end(),
                           [](const Frame& f) { return f.ready || f.failed; });
      })) {
    return fail(connectionFailure(display));
  }
  if (std::any_of(frames.begin(), frames.end(),
                  [](const Frame& f) { return f.failed; })) {
    return fail("could not copy its outputs (screencopy)");
  }
  destroyAll();
  for (const Frame& f : frames) {
    const ShmBuffer& b = *f.output->capture;
    const Image image{b.data, b.format, b.width, b.height, b.stride};
    if (!placeFrame(image, f.yInvert, f.output->transform, f.place, area,
                    pixels, stride)) {
      return false;
    }
  }
  why->clear();
  return true;
}

}  // namespace wayland
}  // namespace desktop
