// A thread that reads a connection's events as they come while the screen
// is watched, so that DAMAGE's reports reach the watchers without anyone
// polling. It sleeps on the connection's socket and on a wake-up of its
// own, set by kick() and by its destruction.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace desktop {
namespace x11 {

class Connection;

class EventReader {
 public:
  // Starts reading the events of `conn`, which must outlive the reader.
  // Null when no thread or wake-up can be made.
  static std::unique_ptr<EventReader> start(Connection& conn);
  // Stops the thread and waits for it; closes the wake-up.
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // Another thread's wait for a reply may have read events off the socket
  // into XCB's queue, which the socket then no longer shows: the reader
  // looks at once. Any thread; never blocks.
  void kick();
  // Whether the caller is the reader's own thread (which looks at XCB's
  // queue after its own waits, needing no kick).
  bool onReaderThread() const {
    return runner_.load() == std::this_thread::get_id();
  }

 private:
  EventReader(Connection& conn, int wakeFd) : conn_(conn), wakeFd_(wakeFd) {}
  void run();

  Connection& conn_;
  const int wakeFd_;  // an eventfd
  std::atomic<bool> stopping_{false};
  std::atomic<std::thread::id> runner_{};
  std::thread thread_;
};

}  // namespace x11
}  // namespace desktop
