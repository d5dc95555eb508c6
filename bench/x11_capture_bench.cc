// The floors a capture of the live display is measured against, on the
// display DISPLAY names (the driver, bench/x11_capture.js, starts an Xvfb):
//   raw     xcb_shm_get_image of the root into a warm segment, its reply
//           waited for as the desktop layer waits for a capture's (eagerly
//           for a small area, see rawWaiting);
//   floor   that, plus one fused copy-and-convert pass (blue, green, red, x
//           to red, green, blue, 255) into an already-touched block;
//   routine captureVirtualScreen through the stand-in, each block freed.
// Served ("serve"), "area X,Y,W,H" makes the floor read that part of the
// root only (bench/desktop_x11.js, for region captures).
// With "list": the window walk behind GetDesktopWindowBounds beside as many
// sequential round trips (one WM_CLASS request each, waiting for its reply
// before the next) as there are top-level windows; then, for each kind of
// request the list makes, one pipelined batch of it for every managed
// window, with the X server's CPU time (when OMBRIX_BENCH_SERVER_PID names
// the server's process) beside the wall time.
// Prints one JSON line per figure; checks the routine's pixels against the
// floor's (and the walk's count against the windows), failing when they
// differ. With a path after the run count, writes the floor's RGBA there.
// With "serve": answers commands on standard input, one JSON line each, so
// that a driver can interleave it with other contenders:
//   floor N | floorblocking N | raw N | routine N
//                                 N timed calls: {"ms":[...],"faults":F}
//                                 (floorblocking: the floor with XCB's own
//                                 wait for the reply, which sleeps at once)
//   dump PATH                     the floor's RGBA written to PATH
//   first                         the routine's first capture in this
//                                 process: {"ms":M}
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "capture.h"
#include "capture_blocks.h"
#include "top_level_windows.h"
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

// The CPU time the process `pid` has had, in milliseconds (0 without one).
double cpuMs(long pid) {
  if (pid <= 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  stat >> ns;
  return ns / 1e6;
}

// This process's CPU time, in milliseconds.
double ownCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t atom = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(r);
  return atom;
}

// One pipelined batch per run: ask(id) for every window, then every reply
// read with read(cookie). Printed as `name`, with the server's and this
// process's CPU time per run.
template <typename Ask, typename Read>
void printBatch(const char* name, int runs, long serverPid,
                const std::vector<xcb_window_t>& ids, Ask ask, Read read) {
  using Cookie = decltype(ask(xcb_window_t{}));
  std::vector<Cookie> cookies(ids.size());
  const double before = cpuMs(serverPid), ownBefore = ownCpuMs();
  const bench::Figure f = bench::measure(
      runs,
      [&] {
        for (size_t i = 0; i < ids.size(); ++i) cookies[i] = ask(ids[i]);
        for (const Cookie& k : cookies) free(read(k));
      },
      0);
  bench::printFigure(name, f);
  std::printf("{\"name\":\"%s cpu\",\"server\":%.4f,\"client\":%.4f}\n", name,
              (cpuMs(serverPid) - before) / runs,
              (ownCpuMs() - ownBefore) / runs);
}

// Each kind of request the window list makes, asked of every window of
// _NET_CLIENT_LIST_STACKING.
void requestKinds(xcb_connection_t* c, xcb_window_t root, int runs) {
  const char* pid = std::getenv("OMBRIX_BENCH_SERVER_PID");
  const long serverPid = pid != nullptr ? std::atol(pid) : 0;
  std::vector<xcb_window_t> ids;
  xcb_get_property_reply_t* list = xcb_get_property_reply(
      c,
      xcb_get_property(c, 0, root, atomNamed(c, "_NET_CLIENT_LIST_STACKING"),
                       XCB_ATOM_WINDOW, 0, 1 << 16),
      nullptr);
  if (list != nullptr && list->format == 32) {
    const auto* windows =
        static_cast<const xcb_window_t*>(xcb_get_property_value(list));
    ids.assign(windows, windows + xcb_get_property_value_length(list) / 4);
  }
  free(list);
  const auto property = [&](xcb_atom_t atom) {
    return [c, atom](xcb_window_t id) {
      return xcb_get_property(c, 0, id, atom, XCB_ATOM_ANY, 0, 1024);
    };
  };
  const auto readProperty = [c](xcb_get_property_cookie_t k) {
    return xcb_get_property_reply(c, k, nullptr);
  };
  printBatch(
      "GetWindowAttributes", runs, serverPid, ids,
      [c](xcb_window_t id) { return xcb_get_window_attributes(c, id); },
      [c](xcb_get_window_attributes_cookie_t k) {
        return xcb_get_window_attributes_reply(c, k, nullptr);
      });
  printBatch(
      "GetGeometry", runs, serverPid, ids,
      [c](xcb_window_t id) { return xcb_get_geometry(c, id); },
      [c](xcb_get_geometry_cookie_t k) {
        return xcb_get_geometry_reply(c, k, nullptr);
      });
  const auto readTranslation = [c](xcb_translate_coordinates_cookie_t k) {
    return xcb_translate_coordinates_reply(c, k, nullptr);
  };
  printBatch(
      "TranslateCoordinates root to window", runs, serverPid, ids,
      [c, root](xcb_window_t id) {
        return xcb_translate_coordinates(c, root, id, 0, 0);
      },
      readTranslation);
  printBatch(
      "TranslateCoordinates window to root", runs, serverPid, ids,
      [c, root](xcb_window_t id) {
        return xcb_translate_coordinates(c, id, root, 0, 0);
      },
      readTranslation);
  printBatch(
      "QueryTree", runs, serverPid, ids,
      [c](xcb_window_t id) { return xcb_query_tree(c, id); },
      [c](xcb_query_tree_cookie_t k) {
        return xcb_query_tree_reply(c, k, nullptr);
      });
  for (const char* name : {"_NET_WM_STATE", "_NET_FRAME_EXTENTS", "WM_CLASS",
                           "_NET_WM_NAME", "WM_NAME", "_NET_WM_PID"}) {
    const std::string label = std::string("GetProperty ") + name;
    printBatch(label.c_str(), runs, serverPid, ids,
               property(atomNamed(c, name)), readProperty);
  }
}

int listBench(xcb_connection_t* c, xcb_screen_t* screen, int runs) {
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  bench::printFigure(
      "roundTrips", bench::measure(runs, [&] {
        for (int i = 0; i < count; ++i) {
          free(xcb_get_property_reply(
              c,
              xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS,
                               XCB_ATOM_STRING, 0, 64),
              nullptr));
        }
      }));
  size_t listed = 0;
  bench::printFigure("walk", bench::measure(runs, [&] {
                       listed = listDesktopWindows().size();
                     }));
  std::printf("{\"name\":\"check\",\"windows\":%d,\"listed\":%zu}\n", count,
              listed);
  requestKinds(c, screen->root, runs);
  free(tree);
  return listed > 0 ? 0 : 1;
}

// Times `runs` calls of f(), each alone, and prints them as one line.
template <typename F>
void printRuns(int runs, F&& f) {
  const long faults = bench::minorFaults();
  std::string ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const double t = std::chrono::duration<double, std::milli>(
                         std::chrono::steady_clock::now() - start)
                         .count();
    ms += (i ? "," : "") + std::to_string(t);
  }
  std::printf("{\"ms\":[%s],\"faults\":%.1f}\n", ms.c_str(),
              static_cast<double>(bench::minorFaults() - faults) / runs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool serve = argc > 1 && std::strcmp(argv[1], "serve") == 0;
  const bool list = argc > 1 && std::strcmp(argv[1], "list") == 0;
  if (list) {
    --argc;
    ++argv;
  }
  if (serve) {
    --argc;
    ++argv;
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  const char* reference = argc > 2 ? argv[2] : nullptr;
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "x11_capture_bench: cannot open the display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  setenv("OMBRIX_DESKTOP", "x11", 1);
  if (list) return listBench(c, screen, runs);
  const int width = screen->width_in_pixels, height = screen->height_in_pixels;
  const size_t size = static_cast<size_t>(width) * height * 4;

  const int shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  auto* segment = static_cast<uint8_t*>(shmat(shmid, nullptr, 0));
  const uint32_t seg = xcb_generate_id(c);
  free(xcb_request_check(c, xcb_shm_attach_checked(c, seg, shmid, 0)));
  shmctl(shmid, IPC_RMID, nullptr);

  // The area the floor reads: the whole root, unless "area X,Y,W,H" names a
  // part of it.
  int areaX = 0, areaY = 0, areaWidth = width, areaHeight = height;
  const auto areaBytes = [&] {
    return static_cast<size_t>(areaWidth) * areaHeight * 4;
  };
  // The reply waited for as the desktop layer waits for a capture's: the
  // socket read again at once for the first 100 µs when the area is at
  // most 1 MiB, then XCB's own wait, which sleeps on the socket; with
  // `blocking`, XCB's wait alone.
  auto rawWaiting = [&](bool blocking) {
    const xcb_shm_get_image_cookie_t cookie = xcb_shm_get_image(
        c, screen->root, static_cast<int16_t>(areaX),
        static_cast<int16_t>(areaY), static_cast<uint16_t>(areaWidth),
        static_cast<uint16_t>(areaHeight), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg,
        0);
    if (!blocking && areaBytes() <= (size_t{1} << 20)) {
      xcb_flush(c);
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::microseconds(100);
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      while (std::chrono::steady_clock::now() < until) {
        if (xcb_poll_for_reply(c, cookie.sequence, &reply, &error)) {
          free(reply);
          free(error);
          return;
        }
      }
    }
    free(xcb_shm_get_image_reply(c, cookie, nullptr));
  };
  auto raw = [&] { rawWaiting(false); };
  std::vector<uint8_t> block(size, 1);  // touched
  const auto floor = [&] {
    raw();
    toRgba(segment, block.data(), areaBytes() / 4);
  };
  const auto floorBlocking = [&] {
    rawWaiting(true);
    toRgba(segment, block.data(), areaBytes() / 4);
  };
  const auto routine = [&] {
    uint8_t* data = nullptr;
    const int32_t n = captureVirtualScreen(&data);
    if (n < 0) std::abort();
    releaseCaptureBlock(data, static_cast<size_t>(n));
  };
  if (serve) {
    std::string command, arg;
    while (std::cin >> command >> arg) {
      if (command == "area") {
        int x, y, w, h;
        const bool fits =
            std::sscanf(arg.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) == 4 &&
            x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= width &&
            y + h <= height;
        if (fits) areaX = x, areaY = y, areaWidth = w, areaHeight = h;
        std::printf("{\"area\":%s}\n", fits ? "true" : "false");
        std::fflush(stdout);
      } else if (command == "dump") {
        floor();
        std::FILE* f = std::fopen(arg.c_str(), "wb");
        const bool written =
            f != nullptr &&
            std::fwrite(block.data(), 1, areaBytes(), f) == areaBytes();
        if (f != nullptr) std::fclose(f);
        std::printf("{\"written\":%s}\n", written ? "true" : "false");
        std::fflush(stdout);
      } else if (command == "first") {
        const auto start = std::chrono::steady_clock::now();
        routine();
        std::printf("{\"ms\":%.4f}\n",
                    std::chrono::duration<double, std::milli>(
                        std::chrono::steady_clock::now() - start)
                        .count());
        std::fflush(stdout);
      } else {
        const int n = std::atoi(arg.c_str());
        if (command == "floor") printRuns(n, floor);
        if (command == "floorblocking") printRuns(n, floorBlocking);
        if (command == "raw") printRuns(n, raw);
        if (command == "routine") printRuns(n, routine);
      }
    }
    return 0;
  }
  bench::printFigure("raw", bench::measure(runs, raw));
  bench::printFigure("floor", bench::measure(runs, floor));
  bench::printFigure("routine", bench::measure(runs, routine));

  // The same screen, read both ways, must agree.
  uint8_t* data = nullptr;
  const int32_t got = captureVirtualScreen(&data);
  raw();
  toRgba(segment, block.data(), size / 4);
  const bool same = got == static_cast<int32_t>(size) &&
                    std::memcmp(data, block.data(), size) == 0;
  std::free(data);
  std::printf("{\"name\":\"check\",\"same\":%s}\n", same ? "true" : "false");
  if (reference != nullptr) {
    if (std::FILE* f = std::fopen(reference, "wb")) {
      std::fwrite(block.data(), 1, size, f);
      std::fclose(f);
    }
  }
  xcb_shm_detach(c, seg);
  shmdt(segment);
  xcb_disconnect(c);
  return same ? 0 : 1;
}
