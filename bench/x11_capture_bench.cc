// The floors a capture of the live display is measured against, on the
// display DISPLAY names (the driver, bench/x11_capture.js, starts an Xvfb):
//   raw     xcb_shm_get_image of the root into a warm segment;
//   floor   that, plus one fused copy-and-convert pass (blue, green, red, x
//           to red, green, blue, 255) into an already-touched block;
//   routine captureVirtualScreen through the stand-in, each block freed.
// Prints one JSON line per figure; checks the routine's pixels against the
// floor's, byte for byte, and fails when they differ.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture.h"
#include "capture_blocks.h"
#include "x11_timing.h"

namespace {

// The fused pass: each 32-bit word read from the segment, its red and blue
// exchanged and alpha set, written to the block; cloned for AVX2.
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void toRgba(const uint8_t* __restrict from, uint8_t* __restrict to,
            size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t p;
    std::memcpy(&p, from + 4 * i, 4);
    p = (p & 0xff) << 16 | (p & 0xff00) | (p >> 16 & 0xff) | 0xff000000u;
    std::memcpy(to + 4 * i, &p, 4);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "x11_capture_bench: cannot open the display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const int width = screen->width_in_pixels, height = screen->height_in_pixels;
  const size_t size = static_cast<size_t>(width) * height * 4;

  const int shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  auto* segment = static_cast<uint8_t*>(shmat(shmid, nullptr, 0));
  const uint32_t seg = xcb_generate_id(c);
  free(xcb_request_check(c, xcb_shm_attach_checked(c, seg, shmid, 0)));
  shmctl(shmid, IPC_RMID, nullptr);

  // Nothing listens: captures go through the stand-in on this display.
  setenv("OMBRIX_DESKTOP", "x11", 1);
  auto raw = [&] {
    free(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, screen->root, 0, 0, width, height, ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
        nullptr));
  };
  std::vector<uint8_t> block(size, 1);  // touched
  bench::printFigure("raw", bench::measure(runs, raw));
  bench::printFigure("floor", bench::measure(runs, [&] {
                       raw();
                       toRgba(segment, block.data(), size / 4);
                     }));
  bench::printFigure("routine", bench::measure(runs, [&] {
                       uint8_t* data = nullptr;
                       const int32_t n = captureVirtualScreen(&data);
                       if (n < 0) std::abort();
                       releaseCaptureBlock(data, static_cast<size_t>(n));
                     }));

  // The same screen, read both ways, must agree.
  uint8_t* data = nullptr;
  const int32_t got = captureVirtualScreen(&data);
  raw();
  toRgba(segment, block.data(), size / 4);
  const bool same = got == static_cast<int32_t>(size) &&
                    std::memcmp(data, block.data(), size) == 0;
  std::free(data);
  std::printf("{\"name\":\"check\",\"same\":%s}\n", same ? "true" : "false");
  xcb_shm_detach(c, seg);
  shmdt(segment);
  xcb_disconnect(c);
  return same ? 0 : 1;
}
