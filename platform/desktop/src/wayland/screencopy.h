// Captures through wlroots' screencopy protocol: each output the area
// meets is copied by the compositor into that output's kept shared-memory
// buffer, then into its place in the caller's memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop/scene.h"
#include "display.h"

namespace desktop {
namespace wayland {

inline bool intersects(const Rect& a, const Rect& b) {
  return a.left < b.right() && b.left < a.right() && a.top < b.bottom() &&
         b.top < a.bottom();
}

// The part of `a` that `b` covers; the two intersect.
inline Rect intersection(const Rect& a, const Rect& b) {
  const int32_t left = std::max(a.left, b.left);
  const int32_t top = std::max(a.top, b.top);
  const auto right = std::min<int64_t>(a.right(), b.right());
  const auto bottom = std::min<int64_t>(a.bottom(), b.bottom());
  return {left, top, static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}

inline bool covers(const Rect& outer, const Rect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top &&
         outer.right() >= inner.right() && outer.bottom() >= inner.bottom();
}

// Copies what the outputs show over `area` (logical coordinates) into
// `pixels` as Source::capture describes: blue, green, red, x; black where
// no output is. False when the compositor has no screencopy, a frame fails,
// the compositor sends what no frame can be made of, goes away or does not
// answer in time; then *why says which, as words that follow the
// compositor's name ("does not answer", "closed the connection").
bool captureOutputs(Display& display, const Rect& area, uint8_t* pixels,
                    size_t stride, std::string* why);

// An image of an output as the compositor hands it over: `height` rows
// `stride` bytes apart, in a wl_shm format.
struct Image {
  const uint8_t* data = nullptr;
  uint32_t format = 0, width = 0, height = 0, stride = 0;
};

// Copies `frame` (an output's image in the compositor's buffer, rows
// bottom-up when `yInvert`, turned by `transform` when shown) over the
// part of `area` that `place` (the output's logical rectangle) covers.
// False, writing nothing, for a pixel format it does not know, a transform
// wl_output does not have, an empty frame or place, or rows shorter than
// the frame's width.
bool placeFrame(const Image& frame, bool yInvert, int32_t transform,
                const Rect& place, const Rect& area, uint8_t* pixels,
                size_t stride);

// Whether placeFrame reads frames in the wl_shm `format`.
bool readsFormat(uint32_t format);

// The part of `place` that placeFrame fills from the rectangle `damaged`
// of a `width` × `height` frame (buffer coordinates: columns and rows as
// the compositor stores them), for a frame's damage in the logical
// coordinates captures use. Rounded out to whole logical pixels, so that
// it covers every pixel placed from `damaged`; empty when `damaged` misses
// the frame or the transform is unknown.
Rect placedArea(uint32_t width, uint32_t height, bool yInvert,
                int32_t transform, const Rect& place, const Rect& damaged);

}  // namespace wayland
}  // namespace desktop
