// The scene's composition as it was first written, window by window over the
// whole frame from the bottom of the Z-order up: the reference
// compose_bench checks the current composition against and times it beside.
#pragma once

#include <algorithm>
#include <cstring>

#include "desktop/scene.h"

namespace reference {

inline void composeFrame(const desktop::Scene& scene, const desktop::Rect& area,
                         uint8_t* pixels, size_t stride) {
  using desktop::Rect;
  struct Span {
    int64_t x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
  };
  // Spans are relative to the clip's top-left corner, in 64 bits: with clip.left -100, a left edge
  // of 50 becomes x0 150. Rectangles that don't meet give x0 >= x1 or y0 >= y1, which empty()
  // catches.
  auto intersect = [](const Rect& r, const Rect& clip) {
    return Span{std::max<int64_t>(r.left, clip.left) - clip.left,
                std::max<int64_t>(r.top, clip.top) - clip.top,
                std::min<int64_t>(r.right(), clip.right()) - clip.left,
                std::min<int64_t>(r.bottom(), clip.bottom()) - clip.top};
  };
  // On a little-endian machine this lies in memory as blue, green, red, 0.
  auto pack = [](desktop::Color c) {
    return uint32_t{c.b} | uint32_t{c.g} << 8 | uint32_t{c.r} << 16;
  };
  auto row = [&](int64_t y) {
    return reinterpret_cast<uint32_t*>(pixels +
                                       static_cast<size_t>(y) * stride);
  };
  auto fill = [&](const Span& s, uint32_t value) {
    for (int64_t y = s.y0; y < s.y1; ++y)
      std::fill(row(y) + s.x0, row(y) + s.x1, value);
  };
  // Adding 127 rounds to nearest: src 1 over dst 0 gives 1 at a = 128 (255 / 255) but 0 at a = 127
  // (254 / 255).
  auto blend = [](uint8_t src, uint8_t dst, uint32_t a) {
    return static_cast<uint8_t>((src * a + dst * (255 - a) + 127) / 255);
  };
  if (area.empty()) return;
  // Only width * 4 bytes of each row are cleared, so any stride padding keeps its contents; pixels
  // of the area outside the screen stay zero.
  for (int32_t y = 0; y < area.height; ++y)
    std::memset(pixels + static_cast<size_t>(y) * stride, 0,
                static_cast<size_t>(area.width) * 4);
  const Span screen = intersect(scene.screen, area);
  if (screen.empty()) return;
  fill(screen, pack(scene.background));
  // The first window in the list is the topmost, so it is painted last; blending reads the pixels
  // already painted beneath.
  for (auto it = scene.windows.rbegin(); it != scene.windows.rend(); ++it) {
    const desktop::Window& w = *it;
    if (!w.visible || w.bounds.empty()) continue;
    Span s = intersect(w.bounds, area);
    s.x0 = std::max(s.x0, screen.x0);
    s.y0 = std::max(s.y0, screen.y0);
    s.x1 = std::min(s.x1, screen.x1);
    s.y1 = std::min(s.y1, screen.y1);
    if (s.empty()) continue;
    // An opacity of 0 also blends, and leaves the pixels as they were.
    if (w.opacity && *w.opacity != 255) {
      for (int64_t y = s.y0; y < s.y1; ++y) {
        uint8_t* p = pixels + static_cast<size_t>(y) * stride;
        for (int64_t x = s.x0; x < s.x1; ++x) {
          uint8_t* px = p + 4 * x;
          px[0] = blend(w.color.b, px[0], *w.opacity);
          px[1] = blend(w.color.g, px[1], *w.opacity);
          px[2] = blend(w.color.r, px[2], *w.opacity);
        }
      }
    } else {
      fill(s, pack(w.color));
    }
  }
}

}  // namespace reference
