// Captures through the Wayland source's screencopy path, as the Windows
// build's capture routine sees them, against the tests' own compositor:
// what an honest one shows, and what a client is told when the compositor
// sends what no capture can be made of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "desktop/source.h"
#include "desktop/wayland_source.h"
#include "test_compositor.h"
#include "win32_testing.h"

namespace {

using desktop::Source;
using testing_support::TestCompositor;
using Screencopy = TestCompositor::Screencopy;

std::unique_ptr<Source> connect(const TestCompositor& compositor) {
  std::string error;
  std::unique_ptr<Source> source =
      desktop::openWaylandSource(compositor.socket().c_str(), &error);
  EXPECT_TRUE(source) << error;
  return source;
}

// What the Windows build's capture of the virtual screen gives on
// `source`: its pixels (red, green, blue, 255), or the source's reason for
// failing (kept by the copy of the desktop library this test links, whose
// code the source runs; the stand-in's copy keeps its own).
struct Captured {
  int32_t size = -1;
  std::vector<uint8_t> pixels;
  std::string failure;
};
Captured captureOn(Source& source) {
  win32_testing::ScopedSource scoped(source);
  Captured c;
  uint8_t* block = nullptr;
  c.size = captureVirtualScreen(&block);
  if (c.size < 0) {
    c.failure = desktop::lastSourceFailure();
  } else if (block != nullptr) {
    c.pixels.assign(block, block + c.size);
    std::free(block);
  }
  return c;
}

std::string failure(const std::string& socket, const std::string& why) {
  return "the Wayland compositor \"" + socket + "\" " + why;
}

TEST(WaylandCapture, EachOutputInItsPlace) {
  TestCompositor compositor;
  compositor.addOutput(0, 0, 4, 2, 0, 0x102030);
  compositor.addOutput(4, 0, 2, 2, 0, 0xa0b0c0);
  std::unique_ptr<Source> source = connect(compositor);
  ASSERT_TRUE(source);
  const Captured c = captureOn(*source);
  ASSERT_EQ(c.size, 6 * 2 * 4) << c.failure;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 6; ++x) {
      const uint8_t* p = &c.pixels[(y * 6 + x) * 4];
      const std::vector<uint8_t> want =
          x < 4 ? std::vector<uint8_t>{0x10, 0x20, 0x30, 255}
                : std::vector<uint8_t>{0xa0, 0xb0, 0xc0, 255};
      EXPECT_EQ(std::vector<uint8_t>(p, p + 4), want) << "at " << x << "," << y;
    }
  }
}

// A region is asked of each output it meets, and only that part of each is
// copied: 2 + 1 pixels of 12, in their places.
TEST(WaylandCapture, ARegionCopiesOnlyItsPartOfEachOutput) {
  TestCompositor compositor;
  compositor.addOutput(0, 0, 4, 2, 0, 0x102030);
  compositor.addOutput(4, 0, 2, 2, 0, 0xa0b0c0);
  std::unique_ptr<Source> source = connect(compositor);
  ASSERT_TRUE(source);
  std::vector<uint8_t> pixels(3 * 4);
  ASSERT_TRUE(source->capture({2, 1, 3, 1}, pixels.data(), 3 * 4))
      << desktop::lastSourceFailure();
  EXPECT_EQ(compositor.pixelsCopied(), 3u);
  const std::vector<uint8_t> want = {0x30, 0x20, 0x10, 0,    0x30, 0x20,
                                     0x10, 0,    0xc0, 0xb0, 0xa0, 0};
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % 4 != 3) {
      EXPECT_EQ(pixels[i], want[i]) << "byte " << i;
    }
  }
}

// A compositor's output turned by a number wl_output has not: nothing of
// the frame is read by a turn it does not name.
TEST(WaylandCapture, ATransformWaylandDoesNotHaveFailsTheCapture) {
  for (const int32_t transform : {-1, -3, 8, INT32_MIN}) {
    SCOPED_TRACE(transform);
    TestCompositor compositor;
    compositor.addOutput(0, 0, 6, 2, transform, 0x102030);
    std::unique_ptr<Source> source = connect(compositor);
    ASSERT_TRUE(source);
    EXPECT_EQ(
        captureOn(*source).failure,
        failure(compositor.socket(), "gave an output the transform " +
                                         std::to_string(transform) +
                                         ", which wl_output does not have"));
  }
}

// Buffers whose sizes no frame fits, the row length among them computed
// wide (2^30 pixels of 4 bytes are 2^32 bytes, not 0).
TEST(WaylandCapture, ABufferNoFrameFitsFailsTheCapture) {
  const TestCompositor::Offer offers[] = {
      {1u << 30, 1, 4}, {0x40000001u, 2, 4}, {4, 2, 15},
      {0, 2, 0},        {4, 0, 16},          {0x10000, 0x10000, 0x40000}};
  for (const auto& offer : offers) {
    SCOPED_TRACE(std::to_string(offer.width) + "x" +
                 std::to_string(offer.height) + " stride " +
                 std::to_string(offer.stride));
    TestCompositor compositor;
    compositor.addOutput(0, 0, 4, 2);
    compositor.setOffer(offer);
    std::unique_ptr<Source> source = connect(compositor);
    ASSERT_TRUE(source);
    EXPECT_EQ(captureOn(*source).failure,
              failure(compositor.socket(),
                      "offered a screencopy buffer that cannot be had (" +
                          std::to_string(offer.width) + " x " +
                          std::to_string(offer.height) + " pixels, rows " +
                          std::to_string(offer.stride) + " bytes apart)"));
    EXPECT_EQ(compositor.copies(), 0u) << "no copy into such a buffer";
  }
}

TEST(WaylandCapture, AFrameReadyBeforeItsCopyIsNoCapture) {
  TestCompositor compositor;
  compositor.addOutput(0, 0, 4, 2, 0, 0x102030);
  compositor.setScreencopy(Screencopy::kReadyBeforeCopy);
  std::unique_ptr<Source> source = connect(compositor);
  ASSERT_TRUE(source);
  EXPECT_EQ(captureOn(*source).failure,
            failure(compositor.socket(),
                    "sent a screencopy frame before it was asked to copy one"));
  // Honest again: the capture shows the output.
  compositor.setScreencopy(Screencopy::kCopies);
  const Captured c = captureOn(*source);
  ASSERT_EQ(c.size, 4 * 2 * 4) << c.failure;
  EXPECT_EQ(std::vector<uint8_t>(c.pixels.begin(), c.pixels.begin() + 4),
            (std::vector<uint8_t>{0x10, 0x20, 0x30, 255}));
}

TEST(WaylandCapture, ACompositorGoneMidCopySaysItClosedTheConnection) {
  TestCompositor compositor;
  compositor.addOutput(0, 0, 4, 2);
  compositor.setScreencopy(Screencopy::kClosesOnCopy);
  std::unique_ptr<Source> source = connect(compositor);
  ASSERT_TRUE(source);
  EXPECT_EQ(captureOn(*source).failure,
            failure(compositor.socket(), "closed the connection"));
  EXPECT_EQ(compositor.copies(), 1u);
}

// Outputs whose bounding rectangle is wider than a screen's coordinates
// reach: an Error saying so, never an empty capture as success.
TEST(WaylandCapture, OutputsBeyondTheCoordinatesFailWithTheReason) {
  TestCompositor compositor;
  compositor.addOutput(-2000000000, 0, 640, 480);
  compositor.addOutput(2000000000, 0, 640, 480);
  std::unique_ptr<Source> source = connect(compositor);
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->screen());
  EXPECT_EQ(captureOn(*source).failure,
            failure(compositor.socket(),
                    "places its outputs across 4000000640 x 480 logical "
                    "pixels, more than a screen's coordinates hold"));
}

TEST(WaylandCapture, OutputsWithoutASizeSayWhy) {
  TestCompositor compositor;
  compositor.addOutput(0, 0, 0, 0);
  compositor.addOutput(100, 0, 0, 0);
  std::unique_ptr<Source> source = connect(compositor);
  ASSERT_TRUE(source);
  EXPECT_EQ(captureOn(*source).failure,
            failure(compositor.socket(), "gives none of its outputs a size"));
}

// WAYLAND_SOCKET names a descriptor of the host's (here one end of a
// socket pair standing for it): the connection is made to the socket
// WAYLAND_DISPLAY names, and the host's descriptor is neither spoken on
// nor closed.
TEST(WaylandCapture, WaylandSocketInTheEnvironmentIsLeftAlone) {
  TestCompositor compositor;
  compositor.addOutput(0, 0, 4, 2, 0, 0x102030);
  int host[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, host), 0);
  const std::string fd = std::to_string(host[0]);
  ASSERT_EQ(setenv("WAYLAND_SOCKET", fd.c_str(), 1), 0);
  ASSERT_EQ(setenv("WAYLAND_DISPLAY", compositor.socket().c_str(), 1), 0);
  std::string error;
  std::unique_ptr<Source> source = desktop::openWaylandSource(nullptr, &error);
  const char* left = std::getenv("WAYLAND_SOCKET");
  const std::string after = left != nullptr ? left : "(unset)";
  unsetenv("WAYLAND_SOCKET");
  unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(source) << error;
  const Captured c = captureOn(*source);
  EXPECT_EQ(c.size, 4 * 2 * 4) << c.failure;
  source.reset();
  EXPECT_EQ(after, fd) << "the host's environment is its own";
  EXPECT_NE(fcntl(host[0], F_GETFD), -1) << "the host's descriptor was closed";
  char byte;
  EXPECT_EQ(recv(host[1], &byte, 1, MSG_DONTWAIT), -1)
      << "the Wayland protocol was spoken on the host's descriptor";
  EXPECT_EQ(errno, EAGAIN);
  close(host[0]);
  close(host[1]);
}

}  // namespace

// A thousand outputs in a row, each copied into its place.
TEST(WaylandCapture, AThousandOutputs) {
  constexpr int kOutputs = 1000;
  TestCompositor compositor;
  for (int i = 0; i < kOutputs; ++i) {
    compositor.addOutput(i * 2, 0, 2, 1, 0, 0x010000u * (i & 0xff) + 0x40);
  }
  std::unique_ptr<Source> source = connect(compositor);
  ASSERT_TRUE(source);
  const Captured c = captureOn(*source);
  ASSERT_EQ(c.size, kOutputs * 2 * 4) << c.failure;
  for (int x = 0; x < kOutputs * 2; ++x) {
    const uint8_t* p = &c.pixels[x * 4];
    ASSERT_EQ(std::vector<uint8_t>(p, p + 4),
              (std::vector<uint8_t>{static_cast<uint8_t>((x / 2) & 0xff), 0,
                                    0x40, 255}))
        << "at " << x;
  }
}

// A compositor that drops the client as it connects (as one that cannot
// keep up with it does) closed the connection; it did not fail to answer.
TEST(WaylandCapture, ACompositorThatDropsTheClientSaysSo) {
  TestCompositor compositor;
  compositor.addOutput(0, 0, 4, 2);
  compositor.setDropsClients(true);
  std::string error;
  EXPECT_FALSE(desktop::openWaylandSource(compositor.socket().c_str(), &error));
  EXPECT_EQ(error, "the Wayland display \"" + compositor.socket() +
                       "\" closed the connection");
}
