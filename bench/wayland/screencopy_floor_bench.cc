// The floor under a Wayland capture, on the session WAYLAND_DISPLAY names
// (run by bench/wayland_capture.js on a sway of its own, never on its own):
//   round    one bare screencopy frame of the first output into a kept
//            shared-memory buffer: capture_output, the buffer offers, copy,
//            ready (what grim does before it encodes), no further copy;
//   capture  the Wayland source's captureOutputs of the whole output into
//            memory of the caller's (the round plus placing the frame).
// Prints one JSON line per variant: its name, median, min and max in ms.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../timer.h"
#include "display.h"
#include "screencopy.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace {

using desktop::wayland::Display;
using desktop::wayland::Output;
using desktop::wayland::ShmBuffer;

struct Round {
  bool offered = false, ready = false, failed = false;
  uint32_t format = 0, width = 0, height = 0, stride = 0;
};

const zwlr_screencopy_frame_v1_listener kListener = {
    [](void* d, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width,
       uint32_t height, uint32_t stride) {
      auto* r = static_cast<Round*>(d);
      r->format = format;
      r->width = width;
      r->height = height;
      r->stride = stride;
    },
    [](void*, zwlr_screencopy_frame_v1*, uint32_t) {},
    [](void* d, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
      static_cast<Round*>(d)->ready = true;
    },
    [](void* d, zwlr_screencopy_frame_v1*) {
      static_cast<Round*>(d)->failed = true;
    },
    [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t,
       uint32_t) {},
    [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {},
    [](void* d, zwlr_screencopy_frame_v1*) {
      static_cast<Round*>(d)->offered = true;
    },
};

// One bare round into `kept` (made on the first call); false on failure.
bool round(Display& display, Output& output, std::unique_ptr<ShmBuffer>* kept) {
  Round r;
  zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output(
      display.screencopy(), 0, output.output);
  zwlr_screencopy_frame_v1_add_listener(frame, &kListener, &r);
  bool ok = display.waitFor([&] { return r.offered || r.failed; });
  if (ok && !r.failed && !*kept) {
    *kept = display.makeBuffer(r.format, r.width, r.height, r.stride);
  }
  ok = ok && !r.failed && *kept;
  if (ok) {
    zwlr_screencopy_frame_v1_copy(frame, (*kept)->buffer);
    ok = display.waitFor([&] { return r.ready || r.failed; }) && !r.failed;
  }
  zwlr_screencopy_frame_v1_destroy(frame);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  bench::fixMmapThreshold();
  std::string error;
  std::unique_ptr<Display> display = Display::open(nullptr, &error);
  if (!display || display->screencopy() == nullptr ||
      display->outputs().empty()) {
    std::fprintf(stderr, "screencopy_floor_bench: %s\n",
                 display ? "no screencopy or no output" : error.c_str());
    return 1;
  }
  Output& output = *display->outputs().front();
  const desktop::Rect area = output.logical;
  std::vector<uint8_t> pixels(static_cast<size_t>(area.width) * area.height *
                              4);
  std::unique_ptr<ShmBuffer> kept;
  bool ok = true;
  std::string why;
  const std::vector<bench::Spread> spreads = bench::interleaved(
      rounds, {[&] { ok = round(*display, output, &kept) && ok; },
               [&] {
                 ok = desktop::wayland::captureOutputs(
                          *display, area, pixels.data(),
                          static_cast<size_t>(area.width) * 4, &why) &&
                      ok;
               }});
  if (!ok) {
    std::fprintf(stderr, "screencopy_floor_bench: a capture failed: %s\n",
                 why.c_str());
    return 1;
  }
  const char* names[] = {"round", "capture"};
  for (size_t i = 0; i < spreads.size(); ++i) {
    std::printf("{\"name\":\"%s\",\"median\":%.4f,\"min\":%.4f,\"max\":%.4f}\n",
                names[i], spreads[i].median, spreads[i].min, spreads[i].max);
  }
  return 0;
}
