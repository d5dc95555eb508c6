// A Wayland compositor of the tests' own, run in the test's process on a
// thread of its own: it offers shared memory, a screencopy manager and
// outputs that come and go, as monitors are plugged in and out of a
// session, for tests of what the Wayland source makes of them. Each output
// shows one colour, which screencopy copies into the client's buffer; a
// test may make the compositor misbehave (offer buffers no frame fits,
// answer before it is asked, go away mid-copy) to see what a client of
// this code is told.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct wl_client;
struct wl_display;
struct wl_event_loop;
struct wl_event_source;
struct wl_global;
struct wl_protocol_logger;

namespace testing_support {

class TestCompositor {
 public:
  // Listens on a socket of its own, in a directory made for it, offering
  // screencopy at `screencopyVersion` (1 to 3).
  explicit TestCompositor(uint32_t screencopyVersion = 3);
  ~TestCompositor();
  TestCompositor(const TestCompositor&) = delete;
  TestCompositor& operator=(const TestCompositor&) = delete;

  // The socket's absolute path, which clients connect to by that name.
  const std::string& socket() const { return socket_; }
  const std::string& directory() const { return directory_; }

  // Announces an output at (x, y) in the session's coordinates, of
  // width × height pixels at scale 1, turned by `transform` (any number, as
  // a compositor may send one) and showing `xrgb` (0x00rrggbb); returns its
  // number for removeOutput.
  size_t addOutput(int32_t x, int32_t y, int32_t width, int32_t height,
                   int32_t transform = 0, uint32_t xrgb = 0);
  // Takes the output away: clients see its global removed.
  void removeOutput(size_t number);

  // What screencopy does with a frame asked for.
  enum class Screencopy {
    kCopies,           // offers a buffer, fills it on copy, says ready
    kReadyBeforeCopy,  // says ready right after its offer, copies nothing
    kClosesOnCopy,     // ends the client's connection when asked to copy
  };
  void setScreencopy(Screencopy behaviour);
  // The buffer every frame offers (XRGB8888), instead of one of the
  // output's size.
  struct Offer {
    uint32_t width, height, stride;
  };
  void setOffer(std::optional<Offer> offer);

  // Whether clients that connect from now on are dropped at once, as a
  // compositor drops a client it cannot keep up with.
  void setDropsClients(bool drops);

  // How many copy requests the compositor has been sent.
  size_t copies() const { return copies_; }
  // How many pixels it has copied into clients' buffers.
  size_t pixelsCopied() const { return pixelsCopied_; }
  // How many round trips clients have asked for (wl_display.sync).
  size_t roundTrips() const { return roundTrips_; }

  struct Output {
    int32_t x, y, width, height, transform;
    uint32_t xrgb;
    wl_global* global;
  };
  // Read on the compositor's thread, while its frames are handled.
  Screencopy screencopy() const { return screencopy_; }
  const std::optional<Offer>& offer() const { return offer_; }
  void countCopy() { ++copies_; }
  void countPixels(size_t pixels) { pixelsCopied_ += pixels; }
  // Ends `client`'s connection once the request being handled returns.
  void closeClient(wl_client* client);
  bool dropsClients() const { return dropsClients_; }

 private:
  // Runs `task` on the compositor's thread, and returns once it has run
  // and the clients have been sent what it queued.
  void run(std::function<void()> task);
  void serve();
  static int onControl(int fd, uint32_t mask, void* data);

  std::string directory_, socket_;
  wl_display* display_ = nullptr;
  wl_event_loop* loop_ = nullptr;
  int control_[2] = {-1, -1};
  wl_event_source* controlSource_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ran_;
  std::deque<std::function<void()>> tasks_;
  size_t done_ = 0, queued_ = 0;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Output>> outputs_;
  // Set and read on the compositor's thread.
  Screencopy screencopy_ = Screencopy::kCopies;
  bool dropsClients_ = false;
  struct ClientWatch;
  std::unique_ptr<ClientWatch> clientWatch_;
  std::optional<Offer> offer_;
  std::atomic<size_t> copies_{0};
  std::atomic<size_t> pixelsCopied_{0};
  std::atomic<size_t> roundTrips_{0};
  wl_protocol_logger* requestLogger_ = nullptr;
  std::thread thread_;
};

}  // namespace testing_support
