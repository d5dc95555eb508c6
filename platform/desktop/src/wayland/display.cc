#include "display.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace desktop {
namespace wayland {
namespace {

// How long the compositor has to answer any one request: the X11 source's
// bound too, so that a desktop that stops answering fails a call after the
// same time whichever protocol it speaks.
constexpr auto kWait = std::chrono::seconds(3);

// The highest versions of each interface this code speaks.
constexpr uint32_t kOutputVersion = 2;
constexpr uint32_t kXdgOutputVersion = 3;
constexpr uint32_t kScreencopyVersion = 3;

// Connects a socket of our own to the compositor's socket at `path`. -1
// with errno set on failure.
int connectTo(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int connected;
  do {
    connected = connect(fd, reinterpret_cast<const sockaddr*>(&address),
                        sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void outputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t,
                    int32_t, int32_t, const char*, const char*,
                    int32_t transform) {
  auto* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
  o->transform = transform;
}

void outputMode(void* data, wl_output*, uint32_t flags, int32_t width,
                int32_t height, int32_t refresh) {
  auto* o = static_cast<Output*>(data);
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    o->modeWidth = width;
    o->modeHeight = height;
    o->refreshMilliHz = refresh;
  }
}

// Values are stored as each event arrives, not held back until this one. The empty handler is
// still needed, because libwayland aborts on an event whose handler is null.
void outputDone(void*, wl_output*) {}

void outputScale(void* data, wl_output*, int32_t factor) {
  // outputs() divides by the scale, so zero or a negative factor becomes 1.
  static_cast<Output*>(data)->scale = factor > 0 ? factor : 1;
}

// These four handlers cover wl_output up to version 2. Raising kOutputVersion to 4 would bring
// name and description events, which need handlers here first.
const wl_output_listener kOutputListener = {outputGeometry, outputMode,
                                            outputDone, outputScale};

void xdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* o = static_cast<Output*>(data);
  o->logical.left = x;
  o->logical.top = y;
  // A flag is needed because 0,0 is a real position and cannot stand for "not yet told".
  o->hasLogicalPosition = true;
}

void xdgSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  auto* o = static_cast<Output*>(data);
  o->logical.width = width;
  o->logical.height = height;
  o->hasLogicalSize = true;
}

void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void* data, zxdg_output_v1*, const char* name) {
  static_cast<Output*>(data)->name = name != nullptr ? name : "";
}
void xdgDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kXdgOutputListener = {
    xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

const wl_registry_listener kRegistryListener = {Display::global,
                                                Display::globalRemove};

void syncDone(void* data, wl_callback*, uint32_t) {
  *static_cast<bool*>(data) = true;
}
const wl_callback_listener kSyncListener = {syncDone};

}  // namespace

// The mapping belongs to this object alone; the descriptor behind it was already closed in
// makeBuffer().
ShmBuffer::~ShmBuffer() {
  if (buffer != nullptr) wl_buffer_destroy(buffer);
  if (data != nullptr) munmap(data, size);
}

Output::~Output() {
  capture.reset();
  if (xdgOutput != nullptr) zxdg_output_v1_destroy(xdgOutput);
  if (output != nullptr) wl_output_destroy(output);
}

std::unique_ptr<Display> Display::open(const char* name, std::string* error,
                                       bool* unanswered) {
  const char* shown = name != nullptr ? name : std::getenv("WAYLAND_DISPLAY");
  if (shown == nullptr || *shown == '\0') {
    *error =
        "cannot connect to the Wayland display: WAYLAND_DISPLAY is not set";
    return nullptr;
  }
  // A socket name is looked up in XDG_RUNTIME_DIR; without one libwayland
  // would say so itself on standard error.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (shown[0] != '/' && (runtime == nullptr || *runtime == '\0')) {
    *error = std::string("cannot connect to the Wayland display \"") + shown +
             "\": XDG_RUNTIME_DIR is not set";
    return nullptr;
  }
  // The socket is ours: libwayland's own connect would take the descriptor
  // WAYLAND_SOCKET names instead, which in a Node process is one of the
  // host's (its standard output, libuv's epoll), and close it when done.
  const std::string path =
      shown[0] == '/' ? std::string(shown) : std::string(runtime) + "/" + shown;
  const int fd = connectTo(path);
  std::unique_ptr<Display> d(new Display);
  // wl_display_connect_to_fd owns the descriptor from here, and closes it
  // when it fails.
  if (fd >= 0) d->display_ = wl_display_connect_to_fd(fd);
  if (d->display_ == nullptr) {
    *error = std::string("cannot connect to the Wayland display \"") + shown +
             "\": " + std::strerror(errno);
    return nullptr;
  }
  d->registry_ = wl_display_get_registry(d->display_);
  wl_registry_add_listener(d->registry_, &kRegistryListener, d.get());
  // The globals, then what each output says of itself.
  if (!d->roundtrip() || !d->roundtrip()) {
    if (unanswered != nullptr) *unanswered = d->timedOut();
    // A compositor may also drop a client it cannot keep up with (one that
    // announces many outputs at once fills the socket).
    *error = std::string("the Wayland display \"") + shown + "\" " +
             (d->timedOut() ? "does not answer" : "closed the connection");
    return nullptr;
  }
  return d;
}

Display::~Display() {
  // Outputs hold proxies of this connection, so they go before wl_display_disconnect() frees it.
  outputs_.clear();
  removed_.clear();
  if (screencopy_ != nullptr) zwlr_screencopy_manager_v1_destroy(screencopy_);
  if (xdgOutputs_ != nullptr) zxdg_output_manager_v1_destroy(xdgOutputs_);
  if (shm_ != nullptr) wl_shm_destroy(shm_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
}

void Display::global(void* data, wl_registry* registry, uint32_t name,
                     const char* interface, uint32_t version) {
  auto* d = static_cast<Display*>(data);
  const auto bind = [&](const wl_interface* type, uint32_t highest) {
    // Binding above the advertised version is a protocol error, and binding above `highest` could
    // bring events the listeners lack. A compositor offering wl_output 4 is bound at min(4, 2) =
    // 2.
    return wl_registry_bind(registry, name, type, std::min(version, highest));
  };
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto o = std::make_unique<Output>();
    o->globalName = name;
    o->output =
        static_cast<wl_output*>(bind(&wl_output_interface, kOutputVersion));
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    // Globals come in no fixed order. An output announced after the xdg-output manager is paired
    // here; those announced before it are paired when the manager arrives.
    if (d->xdgOutputs_ != nullptr) d->addXdgOutput(o.get());
    d->outputs_.push_back(std::move(o));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    d->shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) ==
             0) {
    d->xdgOutputs_ = static_cast<zxdg_output_manager_v1*>(
        bind(&zxdg_output_manager_v1_interface, kXdgOutputVersion));
    for (auto& o : d->outputs_) d->addXdgOutput(o.get());
  } else if (std::strcmp(interface,
                         zwlr_screencopy_manager_v1_interface.name) == 0) {
    d->screencopyVersion_ = std::min(version, kScreencopyVersion);
    d->screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(
        bind(&zwlr_screencopy_manager_v1_interface, kScreencopyVersion));
  }
}

void Display::globalRemove(void* data, wl_registry*, uint32_t name) {
  auto* d = static_cast<Display*>(data);
  for (auto it = d->outputs_.begin(); it != d->outputs_.end(); ++it) {
    if ((*it)->globalName == name) {
      // The Output is parked, not destroyed, so pointers already handed out by outputs() and the
      // listeners' data still refer to a live object. Moving the unique_ptr does not move the
      // Output.
      d->removed_.push_back(std::move(*it));
      d->outputs_.erase(it);
      return;
    }
  }
}

void Display::addXdgOutput(Output* o) {
  if (o->xdgOutput != nullptr) return;
  o->xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputs_, o->output);
  zxdg_output_v1_add_listener(o->xdgOutput, &kXdgOutputListener, o);
}

bool Display::broken() const {
  // Both conditions last: after one timeout or protocol error, every later waitFor() fails.
  return timedOut_ || wl_display_get_error(display_) != 0;
}

bool Display::dispatchOnce(std::chrono::steady_clock::time_point deadline) {
  // prepare_read refuses while events are queued, so those are dispatched first. Once it succeeds,
  // this thread has announced a read, and each path below must either read the events or cancel.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  // Requests go out first; a full socket waits for room within the bound.
  const int fd = wl_display_get_fd(display_);
  for (;;) {
    const int flushed = wl_display_flush(display_);
    if (flushed >= 0) break;
    if (errno != EAGAIN) {
      wl_display_cancel_read(display_);
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd out{fd, POLLOUT, 0};
    if (left.count() <= 0 ||
        poll(&out, 1, static_cast<int>(left.count())) <= 0) {
      wl_display_cancel_read(display_);
      return false;
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  pollfd in{fd, POLLIN, 0};
  int ready;
  do {
    // The time left is rounded down to milliseconds and never passed as negative, which poll would
    // take as "wait forever".
    ready = poll(&in, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    wl_display_cancel_read(display_);
    // Silence until the deadline is not an error at this level; waitFor() sees the time is up and
    // records the timeout. A failed poll returns false.
    return ready == 0;
  }
  if (wl_display_read_events(display_) < 0) return false;
  return wl_display_dispatch_pending(display_) >= 0;
}

bool Display::dispatchWaiting() {
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  // A full socket keeps the rest queued for the next call.
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display_);
    return false;
  }
  pollfd in{wl_display_get_fd(display_), POLLIN, 0};
  int ready;
  do {
    ready = poll(&in, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    wl_display_cancel_read(display_);
    return ready == 0 && !broken();
  }
  if (wl_display_read_events(display_) < 0) return false;
  if (wl_display_dispatch_pending(display_) < 0) return false;
  // What the events' handlers asked goes out now, not with the next call.
  return wl_display_flush(display_) >= 0 || errno == EAGAIN;
}

bool Display::waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (broken()) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      // What it answers later would be to requests already given up.
      timedOut_ = true;
      return false;
    }
    if (!dispatchOnce(deadline)) return false;
  }
  // A condition met on a connection that has since broken still counts as failure.
  return !broken();
}

bool Display::roundtrip() {
  bool done = false;
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &kSyncListener, &done);
  const bool answered = waitFor([&] { return done; });
  // The listener writes to `done` on this stack frame. Destroying the callback, even after a
  // timeout, keeps a late answer from writing there once the function has returned.
  wl_callback_destroy(callback);
  return answered;
}

bool Display::outputsPending() const {
  for (const auto& o : outputs_) {
    // With an xdg-output both logical events must have arrived; without one, a current mode is
    // enough. An empty list has nothing pending.
    const bool placed = o->xdgOutput != nullptr
                            ? o->hasLogicalPosition && o->hasLogicalSize
                            : o->modeWidth > 0;
    if (!placed) return true;
  }
  return false;
}

std::vector<Output*> Display::outputs() const {
  std::vector<Output*> known;
  for (const auto& o : outputs_) {
    if (!o->hasLogicalSize || !o->hasLogicalPosition) {
      // No xdg-output: the compositor's position, and the mode in logical
      // pixels.
      if (o->modeWidth <= 0 || o->modeHeight <= 0) continue;
      const bool sideways = knownTransform(o->transform) && o->transform % 2;
      const int32_t w = sideways ? o->modeHeight : o->modeWidth;
      const int32_t h = sideways ? o->modeWidth : o->modeHeight;
      o->logical = {o->x, o->y, w / o->scale, h / o->scale};
    }
    if (o->logical.width > 0 && o->logical.height > 0) known.push_back(o.get());
  }
  return known;
}

std::unique_ptr<ShmBuffer> Display::makeBuffer(uint32_t format, uint32_t width,
                                               uint32_t height,
                                               uint32_t stride) {
  // Sizes the compositor chose: a row must hold the width's pixels, and the
  // whole buffer fit the size a pool can have.
  if (shm_ == nullptr || width == 0 || height == 0 ||
      uint64_t{stride} < uint64_t{width} * 4 ||
      uint64_t{stride} * height > INT32_MAX) {
    return nullptr;
  }
  const size_t size = size_t{stride} * height;
  const int fd = memfd_create("ombrix-capture", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return nullptr;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto b = std::make_unique<ShmBuffer>();
  b->data = static_cast<uint8_t*>(data);
  b->size = size;
  b->format = format;
  b->width = width;
  b->height = height;
  b->stride = stride;
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<int32_t>(size));
  b->buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(width),
                                        static_cast<int32_t>(height),
                                        static_cast<int32_t>(stride), format);
  // The buffer keeps the pool's memory; neither the pool nor the fd is
  // needed again.
  wl_shm_pool_destroy(pool);
  close(fd);
  return b;
}

}  // namespace wayland
}  // namespace desktop
