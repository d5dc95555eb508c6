// A Wayland compositor of the tests' own, run in the test's process on a
// thread of its own: it offers a screencopy manager (which captures nothing)
// and outputs that come and go, as monitors are plugged in and out of a
// session, for tests of what the Wayland source makes of them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct wl_display;
struct wl_event_loop;
struct wl_event_source;
struct wl_global;

namespace testing_support {

class TestCompositor {
 public:
  // Listens on a socket of its own, in a directory made for it.
  TestCompositor();
  ~TestCompositor();
  TestCompositor(const TestCompositor&) = delete;
  TestCompositor& operator=(const TestCompositor&) = delete;

  // The socket's absolute path, which clients connect to by that name.
  const std::string& socket() const { return socket_; }

  // Announces an output at (x, y) in the session's coordinates, of
  // width × height pixels at scale 1; returns its number for removeOutput.
  size_t addOutput(int32_t x, int32_t y, int32_t width, int32_t height);
  // Takes the output away: clients see its global removed.
  void removeOutput(size_t number);

  struct Output {
    int32_t x, y, width, height;
    wl_global* global;
  };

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
  std::thread thread_;
};

}  // namespace testing_support
