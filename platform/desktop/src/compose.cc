// The frame a scene shows. Only what shows through is composed: the area is
// cut into bands of rows that the same windows cover, each band into spans
// between the windows' edges, and each span's colour is worked out once,
// from the topmost opaque window over it (or the background) up through the
// translucent ones above it. A band's first row is filled span by span and
// copied to its other rows, so the cost follows the number of edges and of
// the windows that show, not the number of windows times their area.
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

// Working space of fillRow, kept from one band to the next.
struct SweepScratch {
  std::vector<std::pair<int64_t, size_t>> edges;  // x, 2 * layer (+1: end)
  std::vector<uint64_t> present;  // bit i: layer i is over the span
  std::vector<const Layer*> above;
};

// Fills `out` over [x0, x1), a row of a band that `covering` (topmost
// first) covers, span by span: sweeping from left to right over the layers'
// edges with the set of layers over the current span, each span's colour
// is the topmost opaque layer's there (or the background) with the
// translucent layers above it blended on from the bottom up.
void fillRow(uint32_t* out, const std::vector<const Layer*>& covering,
             int64_t x0, int64_t x1, Color background, SweepScratch* scratch) {
  auto& edges = scratch->edges;
  auto& present = scratch->present;
  edges.clear();
  for (size_t i = 0; i < covering.size(); ++i) {
    edges.push_back({covering[i]->span.x0, 2 * i});
    edges.push_back({covering[i]->span.x1, 2 * i + 1});
  }
  std::sort(edges.begin(), edges.end());
  present.assign((covering.size() + 63) / 64, 0);
  size_t next = 0;
  for (int64_t x = x0; x < x1;) {
    for (; next < edges.size() && edges[next].first <= x; ++next) {
      const size_t i = edges[next].second / 2;
      if (edges[next].second % 2 == 0) {
        present[i / 64] |= uint64_t{1} << (i % 64);
      } else {
        present[i / 64] &= ~(uint64_t{1} << (i % 64));
      }
    }
    const int64_t end = next < edges.size() ? edges[next].first : x1;
    // The layers over this span, topmost first, down to the first opaque.
    scratch->above.clear();
    Color c = background;
    bool opaque = false;
    for (size_t w = 0; w < present.size() && !opaque; ++w) {
      for (uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
        const Layer* layer =
            covering[w * 64 + static_cast<size_t>(__builtin_ctzll(bits))];
        if (layer->alpha == 255) {
          c = layer->color;
          opaque = true;
          break;
        }
        scratch->above.push_back(layer);
      }
    }
    for (auto it = scratch->above.rbegin(); it != scratch->above.rend(); ++it)
      c = over(**it, c);
    std::fill(out + x, out + end, packBgrx(c));
    x = end;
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

  std::vector<const Layer*> covering;
  SweepScratch scratch;
  const size_t width = static_cast<size_t>(screen.x1 - screen.x0) * 4;
  for (size_t band = 0; band + 1 < rowEdges.size(); ++band) {
    const int64_t y0 = rowEdges[band], y1 = rowEdges[band + 1];
    // Every window edge is a band edge: a window covers a band whole or
    // not at all. An opaque one over the whole band's width hides all below.
    covering.clear();
    for (const Layer& layer : layers) {
      if (layer.span.y0 > y0 || layer.span.y1 < y1) continue;
      covering.push_back(&layer);
      if (layer.alpha == 255 && layer.span.x0 == screen.x0 &&
          layer.span.x1 == screen.x1)
        break;
    }
    uint32_t* first = row(pixels, stride, y0);
    fillRow(first, covering, screen.x0, screen.x1, scene.background, &scratch);
    for (int64_t y = y0 + 1; y < y1; ++y)
      std::memcpy(row(pixels, stride, y) + screen.x0, first + screen.x0, width);
  }
}

}  // namespace desktop
