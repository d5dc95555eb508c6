#include "event_reader.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "connection.h"

namespace desktop {
namespace x11 {
namespace {

// How long the reader sleeps at most: events that an XCB call of its own
// (not a reply wait of ours, which kicks) read into XCB's queue are seen
// within it. Nothing in JavaScript wakes for it.
constexpr int kLongestSleepMs = 250;

}  // namespace

std::unique_ptr<EventReader> EventReader::start(Connection& conn) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  std::unique_ptr<EventReader> reader(new EventReader(conn, fd));
  try {
    reader->thread_ = std::thread([r = reader.get()] { r->run(); });
  } catch (const std::system_error&) {
    close(fd);
    return nullptr;
  }
  pthread_setname_np(reader->thread_.native_handle(), "ombrix-x11-read");
  return reader;
}

EventReader::~EventReader() {
  stopping_ = true;
  kick();
  if (thread_.joinable()) thread_.join();
  close(wakeFd_);
}

void EventReader::kick() {
  const uint64_t one = 1;
  // A full counter already wakes the reader.
  while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void EventReader::run() {
  runner_ = std::this_thread::get_id();
  bool toldBroken = false;
  while (!stopping_) {
    // The socket is left to a thread waiting for a reply (its end kicks),
    // and a broken connection's stays readable: only the wake-up is waited
    // for then.
    const bool broken = conn_.broken();
    const bool socket = !broken && !conn_.awaiting();
    pollfd fds[2] = {{wakeFd_, POLLIN, 0},
                     {xcb_get_file_descriptor(conn_.xcb()), POLLIN, 0}};
    if (poll(fds, socket ? 2 : 1, broken ? -1 : kLongestSleepMs) < 0 &&
        errno != EINTR) {
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      uint64_t count;
      while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    if (stopping_) return;
    if (conn_.awaiting()) {
      conn_.processQueuedEvents();
    } else {
      conn_.processEvents();
    }
    if (conn_.broken() && !toldBroken) {
      // The watchers' next take() finds the connection gone.
      toldBroken = true;
      conn_.wakeDamageWatchers();
    }
  }
}

}  // namespace x11
}  // namespace desktop
