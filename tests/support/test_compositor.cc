/*
 * Serves a Wayland display on a private socket from a thread inside the test process. The
 * constructor builds everything before that thread starts and the destructor tears it down after
 * the join, so libwayland is used by one thread at a time. In between, callers never touch the
 * display: they hand a closure to run, which queues it, wakes the event loop through a pipe and
 * blocks until onControl has executed it. Each Output record doubles as the user data of its
 * global, which bindOutput reads when a client binds.
 */
#include "test_compositor.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <cstring>
#include <stdexcept>

// The screencopy manager's description, from the protocol code the desktop
// library is built with.
extern "C" const struct wl_interface zwlr_screencopy_manager_v1_interface;

namespace testing_support {
namespace {

// The manager's requests in the protocol's order: captures, which these
// tests never ask for, are refused; destroy is honoured.
struct ScreencopyManagerRequests {
  void (*captureOutput)(wl_client*, wl_resource*, uint32_t, int32_t,
                        wl_resource*);
  void (*captureOutputRegion)(wl_client*, wl_resource*, uint32_t, int32_t,
                              wl_resource*, int32_t, int32_t, int32_t, int32_t);
  void (*destroy)(wl_client*, wl_resource*);
};

// A protocol error is fatal to the client's connection, so a capture attempt ends that client
// instead of leaving it waiting for a frame.
void refuseCapture(wl_resource* manager) {
  wl_resource_post_error(manager, 0, "the test compositor captures nothing");
}

// libwayland picks a handler by the request's opcode, that is by its position here, so the order
// must stay that of the struct.
const ScreencopyManagerRequests kScreencopyManager = {
    [](wl_client*, wl_resource* r, uint32_t, int32_t, wl_resource*) {
      refuseCapture(r);
    },
    [](wl_client*, wl_resource* r, uint32_t, int32_t, wl_resource*, int32_t,
       int32_t, int32_t, int32_t) { refuseCapture(r); },
    [](wl_client*, wl_resource* r) { wl_resource_destroy(r); },
};

const struct wl_output_interface kOutputRequests = {
    [](wl_client*, wl_resource* r) { wl_resource_destroy(r); },
};

void bindScreencopy(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(
      client, &zwlr_screencopy_manager_v1_interface, version, id);
  if (r == nullptr) return wl_client_post_no_memory(client);
  wl_resource_set_implementation(r, &kScreencopyManager, nullptr, nullptr);
}

// Tells a client that binds the output where it is and what it shows.
void bindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
  const auto* o = static_cast<const TestCompositor::Output*>(data);
  wl_resource* r = wl_resource_create(client, &wl_output_interface,
                                      static_cast<int>(version), id);
  if (r == nullptr) return wl_client_post_no_memory(client);
  wl_resource_set_implementation(r, &kOutputRequests, nullptr, nullptr);
  wl_output_send_geometry(r, o->x, o->y, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN,
                          "ombrix", "test output", WL_OUTPUT_TRANSFORM_NORMAL);
  wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT, o->width, o->height, 60000);
  // A client may bind an older version than the 3 on offer, and must not be sent events its
  // version lacks. The done event closes the batch, so it goes last.
  if (version >= WL_OUTPUT_SCALE_SINCE_VERSION) wl_output_send_scale(r, 1);
  if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(r);
}

}  // namespace

TestCompositor::TestCompositor() {
  char directory[] = "/tmp/ombrix-compositor-XXXXXX";
  if (mkdtemp(directory) == nullptr) throw std::runtime_error("mkdtemp");
  directory_ = directory;
  socket_ = directory_ + "/wayland-0";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array holds keeps the final zero of the value-initialised
  // address.
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 8) != 0 || pipe2(control_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen on " + socket_);
  }
  display_ = wl_display_create();
  loop_ = wl_display_get_event_loop(display_);
  wl_display_add_socket_fd(display_, fd);  // the display owns it now
  wl_global_create(display_, &zwlr_screencopy_manager_v1_interface, 3, nullptr,
                   bindScreencopy);
  controlSource_ = wl_event_loop_add_fd(loop_, control_[0], WL_EVENT_READABLE,
                                        onControl, this);
  thread_ = std::thread([this] { serve(); });
}

TestCompositor::~TestCompositor() {
  // The flag is set on the serving thread itself, between two checks of its loop, so it needs no
  // lock.
  run([this] { stopping_ = true; });
  thread_.join();
  wl_event_source_remove(controlSource_);
  wl_display_destroy(display_);
  close(control_[0]);
  close(control_[1]);
  unlink(socket_.c_str());
  rmdir(directory_.c_str());
}

size_t TestCompositor::addOutput(int32_t x, int32_t y, int32_t width,
                                 int32_t height) {
  auto o = std::make_unique<Output>(Output{x, y, width, height, nullptr});
  // The heap address stays the same when outputs_ grows, which the global's user data depends on.
  Output* raw = o.get();
  run([this, raw] {
    raw->global =
        wl_global_create(display_, &wl_output_interface, 3, raw, bindOutput);
  });
  outputs_.push_back(std::move(o));
  return outputs_.size() - 1;
}

// The record stays in outputs_ with a null global, so the numbers given out for other outputs do
// not shift.
void TestCompositor::removeOutput(size_t number) {
  Output* o = outputs_.at(number).get();
  run([o] {
    wl_global_destroy(o->global);
    o->global = nullptr;
  });
}

void TestCompositor::run(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  // A ticket: with four tasks queued so far this one gets 5, and the wait below ends once done_
  // reaches 5.
  const size_t mine = ++queued_;
  const char wake = 1;
  if (write(control_[1], &wake, 1) != 1) throw std::runtime_error("write");
  ran_.wait(lock, [&] { return done_ >= mine; });
}

int TestCompositor::onControl(int fd, uint32_t, void* data) {
  auto* self = static_cast<TestCompositor*>(data);
  char wakes[64];
  if (read(fd, wakes, sizeof wakes) <= 0) return 0;
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    tasks.swap(self->tasks_);
  }
  // The mutex is free while tasks run. A task must not call run itself, since it would wait for a
  // count that only this function raises.
  for (auto& task : tasks) task();
  // Flushing before done_ is raised is what lets run promise that clients have been sent the
  // task's events.
  wl_display_flush_clients(self->display_);
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->done_ += tasks.size();
  }
  self->ran_.notify_all();
  return 0;
}

void TestCompositor::serve() {
  while (!stopping_) {
    wl_display_flush_clients(display_);
    wl_event_loop_dispatch(loop_, -1);
  }
}

}  // namespace testing_support
