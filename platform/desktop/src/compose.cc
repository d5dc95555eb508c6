#include <algorithm>
#include <cstring>

#include "desktop/scene_source.h"

namespace desktop {
namespace {

uint32_t packBgrx(Color c) {
  return uint32_t{c.b} | uint32_t{c.g} << 8 | uint32_t{c.r} << 16;
}

// The part of `r` that lies inside `clip`, in clip-relative coordinates.
struct Span {
  int64_t x0, y0, x1, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Span intersect(const Rect& r, const Rect& clip) {
  return {std::max<int64_t>(r.left, clip.left) - clip.left,
          std::max<int64_t>(r.top, clip.top) - clip.top,
          std::min<int64_t>(r.right(), clip.right()) - clip.left,
          std::min<int64_t>(r.bottom(), clip.bottom()) - clip.top};
}

uint32_t* row(uint8_t* pixels, size_t stride, int64_t y) {
  return reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * stride);
}

void fill(uint8_t* pixels, size_t stride, const Span& s, uint32_t value) {
  for (int64_t y = s.y0; y < s.y1; ++y) {
    std::fill(row(pixels, stride, y) + s.x0, row(pixels, stride, y) + s.x1,
              value);
  }
}

uint8_t blend(uint8_t src, uint8_t dst, uint32_t a) {
  return static_cast<uint8_t>((src * a + dst * (255 - a) + 127) / 255);
}

void blendFill(uint8_t* pixels, size_t stride, const Span& s, Color c,
               uint8_t alpha) {
  for (int64_t y = s.y0; y < s.y1; ++y) {
    uint8_t* p = pixels + static_cast<size_t>(y) * stride;
    for (int64_t x = s.x0; x < s.x1; ++x) {
      uint8_t* px = p + 4 * x;
      px[0] = blend(c.b, px[0], alpha);
      px[1] = blend(c.g, px[1], alpha);
      px[2] = blend(c.r, px[2], alpha);
    }
  }
}

}  // namespace

void composeFrame(const Scene& scene, const Rect& area, uint8_t* pixels,
                  size_t stride) {
  if (area.empty()) return;
  // Outside the virtual screen there is nothing to show.
  for (int32_t y = 0; y < area.height; ++y) {
    std::memset(pixels + static_cast<size_t>(y) * stride, 0,
                static_cast<size_t>(area.width) * 4);
  }
  const Span screen = intersect(scene.screen, area);
  if (screen.empty()) return;
  fill(pixels, stride, screen, packBgrx(scene.background));

  // Bottom of the Z-order first, each window clipped to the virtual screen.
  for (auto it = scene.windows.rbegin(); it != scene.windows.rend(); ++it) {
    const Window& w = *it;
    if (!w.visible || w.bounds.empty()) continue;
    Span s = intersect(w.bounds, area);
    s.x0 = std::max(s.x0, screen.x0);
    s.y0 = std::max(s.y0, screen.y0);
    s.x1 = std::min(s.x1, screen.x1);
    s.y1 = std::min(s.y1, screen.y1);
    if (s.empty()) continue;
    if (w.opacity && *w.opacity != 255) {
      blendFill(pixels, stride, s, w.color, *w.opacity);
    } else {
      fill(pixels, stride, s, packBgrx(w.color));
    }
  }
}

}  // namespace desktop
