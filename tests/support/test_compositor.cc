/*
 * Runs a Wayland server on a private socket and a thread of its own, and answers screencopy with
 * frames of one solid colour. Binding hands each resource its state: the manager gets the
 * compositor, an output resource its Output; captureOutput joins the two in a FrameState, which
 * copyFrame reads when the client sends its buffer. The setters and the two output calls change
 * this state through run(), which queues a task, wakes the event loop through a pipe and waits
 * until the loop has run it. Counters are atomic, so a test reads them without that detour.
 */
#include "test_compositor.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include "wlr-screencopy-unstable-v1-server-protocol.h"

#include <cstring>
#include <optional>
#include <stdexcept>

namespace testing_support {
namespace {

void destroyResource(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

// What a frame resource knows: its compositor and the output it shows.
struct FrameState {
  TestCompositor* compositor;
  // Stays valid after removeOutput, which destroys the global but leaves the Output in outputs_.
  const TestCompositor::Output* output;
};

// The part of an output a frame shows: all of it, or a region asked for.
struct Part {
  int32_t width, height;
};

// Counts the request before anything can turn it away, so copies() includes those that fail or get
// no answer.
void copyFrame(wl_client* client, wl_resource* frame, wl_resource* buffer) {
  auto* state = static_cast<FrameState*>(wl_resource_get_user_data(frame));
  TestCompositor* compositor = state->compositor;
  compositor->countCopy();
  if (compositor->screencopy() == TestCompositor::Screencopy::kClosesOnCopy) {
    return compositor->closeClient(client);
  }
  // With kReadyBeforeCopy the frame was already told ready in captureOutput, so the copy itself
  // gets no answer.
  if (compositor->screencopy() != TestCompositor::Screencopy::kCopies) return;
  // Null for a buffer that is not shared memory, which this server cannot fill.
  wl_shm_buffer* shm = wl_shm_buffer_get(buffer);
  if (shm == nullptr) return zwlr_screencopy_frame_v1_send_failed(frame);
  const int32_t width = wl_shm_buffer_get_width(shm);
  const int32_t height = wl_shm_buffer_get_height(shm);
  const int32_t stride = wl_shm_buffer_get_stride(shm);
  // Between begin and end, libwayland catches the fault raised if the client has shrunk the memory
  // behind its pool, instead of letting it end the process.
  wl_shm_buffer_begin_access(shm);
  auto* rows = static_cast<uint8_t*>(wl_shm_buffer_get_data(shm));
  for (int32_t y = 0; y < height; ++y) {
    // The stride is in bytes, so the step is made on a byte pointer before the cast: with a stride
    // of 400, row 2 starts at byte 800. The 64-bit product cannot overflow as an int32_t one
    // could.
    auto* row = reinterpret_cast<uint32_t*>(rows + int64_t{y} * stride);
    for (int32_t x = 0; x < width; ++x) row[x] = state->output->xrgb;
  }
  wl_shm_buffer_end_access(shm);
  // Counted before ready is sent, so a test whose client has seen ready finds these pixels in
  // pixelsCopied().
  compositor->countPixels(size_t(width) * size_t(height));
  zwlr_screencopy_frame_v1_send_flags(frame, 0);
  zwlr_screencopy_frame_v1_send_ready(frame, 0, 0, 0);
}

// The entries must keep the protocol's request order, since libwayland calls them by position. The
// last, copy with damage, copies at once rather than wait for a change.
const struct zwlr_screencopy_frame_v1_interface kFrameRequests = {
    copyFrame,
    destroyResource,
    [](wl_client* client, wl_resource* frame, wl_resource* buffer) {
      copyFrame(client, frame, buffer);
    },
};

// A frame of `output` (of `part` of it, when given), offered as the
// compositor is set to offer it.
void captureOutput(wl_client* client, wl_resource* manager, uint32_t id,
                   int32_t, wl_resource* output,
                   std::optional<Part> part = std::nullopt) {
  auto* compositor =
      static_cast<TestCompositor*>(wl_resource_get_user_data(manager));
  wl_resource* frame =
      wl_resource_create(client, &zwlr_screencopy_frame_v1_interface,
                         wl_resource_get_version(manager), id);
  if (frame == nullptr) return wl_client_post_no_memory(client);
  const auto* shown = static_cast<const TestCompositor::Output*>(
      wl_resource_get_user_data(output));
  // The resource owns its FrameState: the destroy handler deletes it whether the client destroys
  // the frame or disconnects.
  wl_resource_set_implementation(
      frame, &kFrameRequests, new FrameState{compositor, shown},
      [](wl_resource* r) {
        delete static_cast<FrameState*>(wl_resource_get_user_data(r));
      });
  if (shown == nullptr) return zwlr_screencopy_frame_v1_send_failed(frame);
  const Part shownPart = part.value_or(Part{shown->width, shown->height});
  // Without a set offer the buffer fits the part shown, at 4 bytes a pixel: a 100 x 50 region
  // gives a stride of 400. A set offer replaces all three values, whatever the output's size.
  const auto offer = compositor->offer().value_or(
      TestCompositor::Offer{static_cast<uint32_t>(shownPart.width),
                            static_cast<uint32_t>(shownPart.height),
                            static_cast<uint32_t>(shownPart.width) * 4});
  zwlr_screencopy_frame_v1_send_buffer(frame, WL_SHM_FORMAT_XRGB8888,
                                       offer.width, offer.height, offer.stride);
  // Clients bound below version 3 do not know this event; for them the buffer event alone is the
  // offer.
  if (wl_resource_get_version(frame) >=
      ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION) {
    zwlr_screencopy_frame_v1_send_buffer_done(frame);
  }
  if (compositor->screencopy() ==
      TestCompositor::Screencopy::kReadyBeforeCopy) {
    zwlr_screencopy_frame_v1_send_flags(frame, 0);
    zwlr_screencopy_frame_v1_send_ready(frame, 0, 0, 0);
  }
}

const struct zwlr_screencopy_manager_v1_interface kScreencopyManager = {
    [](wl_client* client, wl_resource* manager, uint32_t id,
       int32_t overlayCursor, wl_resource* output) {
      captureOutput(client, manager, id, overlayCursor, output);
    },
    [](wl_client* client, wl_resource* manager, uint32_t id,
       int32_t overlayCursor, wl_resource* output, int32_t, int32_t,
       int32_t width, int32_t height) {
      // The region's position is dropped: an output has one colour, so only the size matters.
      captureOutput(client, manager, id, overlayCursor, output,
                    Part{width, height});
    },
    destroyResource,
};

const struct wl_output_interface kOutputRequests = {destroyResource};

void bindScreencopy(wl_client* client, void* data, uint32_t version,
                    uint32_t id) {
  wl_resource* r = wl_resource_create(
      client, &zwlr_screencopy_manager_v1_interface, version, id);
  if (r == nullptr) return wl_client_post_no_memory(client);
  wl_resource_set_implementation(r, &kScreencopyManager, data, nullptr);
}

// Tells a client that binds the output where it is and what it shows.
void bindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
  const auto* o = static_cast<const TestCompositor::Output*>(data);
  wl_resource* r = wl_resource_create(client, &wl_output_interface,
                                      static_cast<int>(version), id);
  if (r == nullptr) return wl_client_post_no_memory(client);
  // A frame asked for after the output's global is gone shows nothing.
  wl_resource_set_implementation(r, &kOutputRequests, data, nullptr);
  wl_output_send_geometry(r, o->x, o->y, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN,
                          "ombrix", "test output", o->transform);
  // The refresh rate is in millihertz: 60 Hz.
  wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT, o->width, o->height, 60000);
  if (version >= WL_OUTPUT_SCALE_SINCE_VERSION) wl_output_send_scale(r, 1);
  // Sent last, as it tells the client that the output's description is complete.
  if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(r);
}

}  // namespace

// Hears of each client that connects.
struct TestCompositor::ClientWatch {
  // The notify callback gets only this listener's address and works back to the watch with
  // wl_container_of.
  wl_listener created;
  TestCompositor* compositor;
};

TestCompositor::TestCompositor(uint32_t screencopyVersion) {
  // A writable array, because mkdtemp puts the chosen name in place of the Xs.
  char directory[] = "/tmp/ombrix-compositor-XXXXXX";
  if (mkdtemp(directory) == nullptr) throw std::runtime_error("mkdtemp");
  directory_ = directory;
  socket_ = directory_ + "/wayland-0";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 8) != 0 || pipe2(control_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen on " + socket_);
  }
  display_ = wl_display_create();
  loop_ = wl_display_get_event_loop(display_);
  wl_display_add_socket_fd(display_, fd);  // the display owns it now
  wl_display_init_shm(display_);
  wl_global_create(display_, &zwlr_screencopy_manager_v1_interface,
                   static_cast<int>(screencopyVersion), this, bindScreencopy);
  clientWatch_.reset(new ClientWatch{{}, this});
  clientWatch_->created.notify = [](wl_listener* l, void* data) {
    ClientWatch* watch = wl_container_of(l, watch, created);
    if (watch->compositor->dropsClients()) {
      watch->compositor->closeClient(static_cast<wl_client*>(data));
    }
  };
  wl_display_add_client_created_listener(display_, &clientWatch_->created);
  // Every request goes past the logger; a sync is a client's round trip.
  requestLogger_ = wl_display_add_protocol_logger(
      display_,
      [](void* data, wl_protocol_logger_type type,
         const wl_protocol_logger_message* message) {
        if (type == WL_PROTOCOL_LOGGER_REQUEST &&
            std::strcmp(message->message->name, "sync") == 0 &&
            std::strcmp(wl_resource_get_class(message->resource),
                        "wl_display") == 0) {
          ++static_cast<TestCompositor*>(data)->roundTrips_;
        }
      },
      this);
  controlSource_ = wl_event_loop_add_fd(loop_, control_[0], WL_EVENT_READABLE,
                                        onControl, this);
  // Started last: everything above is set up without locking, while no other thread can see it.
  thread_ = std::thread([this] { serve(); });
}

// The loop's thread must be joined before anything is torn down here; the event source and logger
// go before the display they belong to, and the socket's file before its directory, which rmdir
// removes only when empty.
TestCompositor::~TestCompositor() {
  run([this] { stopping_ = true; });
  thread_.join();
  wl_event_source_remove(controlSource_);
  wl_protocol_logger_destroy(requestLogger_);
  wl_display_destroy(display_);
  close(control_[0]);
  close(control_[1]);
  unlink(socket_.c_str());
  rmdir(directory_.c_str());
}

size_t TestCompositor::addOutput(int32_t x, int32_t y, int32_t width,
                                 int32_t height, int32_t transform,
                                 uint32_t xrgb) {
  auto o = std::make_unique<Output>(
      Output{x, y, width, height, transform, xrgb, nullptr});
  // The Output lives on the heap, so this pointer, kept by the global and its resources, survives
  // growth of outputs_.
  Output* raw = o.get();
  run([this, raw] {
    raw->global =
        wl_global_create(display_, &wl_output_interface, 3, raw, bindOutput);
  });
  outputs_.push_back(std::move(o));
  return outputs_.size() - 1;
}

void TestCompositor::removeOutput(size_t number) {
  Output* o = outputs_.at(number).get();
  run([o] {
    wl_global_destroy(o->global);
    o->global = nullptr;
  });
}

// Read both at capture and at copy, so a frame captured before the change is copied under the new
// behaviour.
void TestCompositor::setScreencopy(Screencopy behaviour) {
  run([this, behaviour] { screencopy_ = behaviour; });
}

void TestCompositor::setOffer(std::optional<Offer> offer) {
  run([this, offer] { offer_ = offer; });
}

void TestCompositor::setDropsClients(bool drops) {
  run([this, drops] { dropsClients_ = drops; });
}

void TestCompositor::closeClient(wl_client* client) {
  // Destroyed from the loop, not from inside the client's own request.
  wl_event_loop_add_idle(
      loop_, [](void* c) { wl_client_destroy(static_cast<wl_client*>(c)); },
      client);
}

// Takes a ticket and waits for the count of finished tasks to reach it: the fifth task queued
// returns once done_ is at least 5. Never call it from the compositor's thread, which would wait
// for itself.
void TestCompositor::run(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  const size_t mine = ++queued_;
  const char wake = 1;
  if (write(control_[1], &wake, 1) != 1) throw std::runtime_error("write");
  ran_.wait(lock, [&] { return done_ >= mine; });
}

int TestCompositor::onControl(int fd, uint32_t, void* data) {
  auto* self = static_cast<TestCompositor*>(data);
  char wakes[64];
  // One read may take the wakes of several tasks; a wake left over finds the queue empty and adds
  // nothing to done_.
  if (read(fd, wakes, sizeof wakes) <= 0) return 0;
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Swapped out so that the tasks run without the mutex, and callers can queue more meanwhile.
    tasks.swap(self->tasks_);
  }
  for (auto& task : tasks) task();
  // Flushed before done_ grows, so the events a task caused are on their way when run() returns.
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
    // The dispatch below waits without limit, so events queued by the last round must be sent
    // first or a client could wait for them forever.
    wl_display_flush_clients(display_);
    wl_event_loop_dispatch(loop_, -1);
  }
}

}  // namespace testing_support
