// The frame a scene shows. Only what shows through is composed: the area is
// cut into bands of rows that the same windows cover, each band into spans
// between the windows' edges, and each span's colour is worked out once,
// from the topmost opaque window over it (or the background) up through the
// translucent ones above it. A band's first row is filled span by span and
// copied to its other rows, so the cost follows the number of edges, not
// the number of windows times their area.
#include <algorithm>
#include <cstring>
#include <vector>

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

uint8_t blend(uint8_t src, uint8_t dst, uint32_t a) {
  return static_cast<uint8_t>((src * a + dst * (255 - a) + 127) / 255);
}

// A visible window as the frame shows it, clipped to the screen and area.
struct Layer {
  Span span;
  Color color;
  uint8_t alpha;  // 255: opaque
};

// `dst` with `layer` laid over it.
Color over(const Layer& layer, Color dst) {
  return {blend(layer.color.r, dst.r, layer.alpha),
          blend(layer.color.g, dst.g, layer.alpha),
          blend(layer.color.b, dst.b, layer.alpha)};
}

// The colour at columns [x0, x1) of a band that `covering` (topmost first)
// covers: the topmost opaque layer over the whole span, or the background,
// with the translucent layers above it blended on from the bottom up.
// `above` is scratch space.
Color spanColor(const std::vector<const Layer*>& covering, int64_t x0,
                int64_t x1, Color background,
                std::vector<const Layer*>* above) {
  above->clear();
  Color c = background;
  for (const Layer* layer : covering) {
    if (layer->span.x0 > x0 || layer->span.x1 < x1) continue;
    if (layer->alpha == 255) {
      c = layer->color;
      break;
    }
    above->push_back(layer);
  }
  for (auto it = above->rbegin(); it != above->rend(); ++it) c = over(**it, c);
  return c;
}

// Paints one row of a band window by window, from the bottom up: cheaper
// than span by span where many narrow windows make many spans.
void paintRow(uint32_t* out, const std::vector<const Layer*>& covering,
              int64_t x0, int64_t x1, Color background) {
  std::fill(out + x0, out + x1, packBgrx(background));
  for (auto it = covering.rbegin(); it != covering.rend(); ++it) {
    const Layer& layer = **it;
    if (layer.alpha == 255) {
      std::fill(out + layer.span.x0, out + layer.span.x1,
                packBgrx(layer.color));
      continue;
    }
    for (int64_t x = layer.span.x0; x < layer.span.x1; ++x) {
      uint8_t* px = reinterpret_cast<uint8_t*>(out + x);
      px[0] = blend(layer.color.b, px[0], layer.alpha);
      px[1] = blend(layer.color.g, px[1], layer.alpha);
      px[2] = blend(layer.color.r, px[2], layer.alpha);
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

  // The visible windows, topmost first, each clipped to the virtual screen.
  std::vector<Layer> layers;
  std::vector<int64_t> rowEdges = {screen.y0, screen.y1};
  for (const Window& w : scene.windows) {
    if (!w.visible || w.bounds.empty()) continue;
    Span s = intersect(w.bounds, area);
    s.x0 = std::max(s.x0, screen.x0);
    s.y0 = std::max(s.y0, screen.y0);
    s.x1 = std::min(s.x1, screen.x1);
    s.y1 = std::min(s.y1, screen.y1);
    if (s.empty()) continue;
    layers.push_back({s, w.color, w.opacity ? *w.opacity : uint8_t{255}});
    rowEdges.push_back(s.y0);
    rowEdges.push_back(s.y1);
  }
  std::sort(rowEdges.begin(), rowEdges.end());
  rowEdges.erase(std::unique(rowEdges.begin(), rowEdges.end()), rowEdges.end());

  std::vector<const Layer*> covering, above;
  std::vector<int64_t> columnEdges;
  const size_t width = static_cast<size_t>(screen.x1 - screen.x0) * 4;
  for (size_t band = 0; band + 1 < rowEdges.size(); ++band) {
    const int64_t y0 = rowEdges[band], y1 = rowEdges[band + 1];
    // Every window edge is a band edge: a window covers a band whole or
    // not at all. An opaque one over the whole band's width hides all below.
    covering.clear();
    columnEdges.assign({screen.x0, screen.x1});
    int64_t paintCost = 0;
    for (const Layer& layer : layers) {
      if (layer.span.y0 > y0 || layer.span.y1 < y1) continue;
      covering.push_back(&layer);
      columnEdges.push_back(layer.span.x0);
      columnEdges.push_back(layer.span.x1);
      paintCost += layer.span.x1 - layer.span.x0;
      if (layer.alpha == 255 && layer.span.x0 == screen.x0 &&
          layer.span.x1 == screen.x1)
        break;
    }
    std::sort(columnEdges.begin(), columnEdges.end());
    columnEdges.erase(std::unique(columnEdges.begin(), columnEdges.end()),
                      columnEdges.end());
    uint32_t* first = row(pixels, stride, y0);
    const int64_t spans = static_cast<int64_t>(columnEdges.size()) - 1;
    if (spans * static_cast<int64_t>(covering.size()) <= paintCost) {
      for (int64_t s = 0; s < spans; ++s) {
        const int64_t x0 = columnEdges[s], x1 = columnEdges[s + 1];
        const Color c = spanColor(covering, x0, x1, scene.background, &above);
        std::fill(first + x0, first + x1, packBgrx(c));
      }
    } else {
      paintRow(first, covering, screen.x0, screen.x1, scene.background);
    }
    for (int64_t y = y0 + 1; y < y1; ++y)
      std::memcpy(row(pixels, stride, y) + screen.x0, first + screen.x0, width);
  }
}

}  // namespace desktop
