#include "screencopy_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../rgba_pixels.h"
#include "desktop/source.h"
#include "output_layout.h"
#include "screencopy.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace desktop {
namespace wayland {

struct ScreencopyWatch::Watched {
  ScreencopyWatch* watch = nullptr;
  Output* output = nullptr;  // the display's; kept while it is announced
  std::string name;
  // The frame asked for, and what its events said so far. A frame copied
  // is destroyed as the next is asked for: the two requests go out
  // together, where one each would wake the compositor twice.
  zwlr_screencopy_frame_v1* frame = nullptr;
  bool copied = false;
  bool described = false;
  uint32_t format = 0, width = 0, height = 0, stride = 0;
  bool yInvert = false;
  int copyingInto = -1;      // the buffer the copy was asked into
  std::vector<Rect> damage;  // buffer coordinates
  std::string failed;        // why the frame failed; empty while it has not
  // The buffers taking turns; `newest` the one holding the newest whole
  // frame (-1: none yet), placed with the fields that follow it.
  std::unique_ptr<ShmBuffer> buffers[2];
  int newest = -1;
  bool newestYInvert = false;
  int32_t newestTransform = WL_OUTPUT_TRANSFORM_NORMAL;
  Rect place;

  ~Watched() {
    if (frame != nullptr) zwlr_screencopy_frame_v1_destroy(frame);
  }
};

namespace {

bool sameRect(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width &&
         a.height == b.height;
}

using Watched = ScreencopyWatch::Watched;

// Asks the compositor to copy `w`'s frame, once damage comes, into the
// buffer not holding the newest frame.
void copyWhenDamaged(Display& display, Watched& w) {
  if (w.copyingInto >= 0 || !w.failed.empty()) return;
  if (!w.described || !readsFormat(w.format)) {
    w.failed =
        "offered no screencopy buffer in a pixel format read here "
        "(XRGB8888, ARGB8888, XBGR8888, ABGR8888)";
    return;
  }
  const int into = w.newest == 0 ? 1 : 0;
  std::unique_ptr<ShmBuffer>& b = w.buffers[into];
  if (!b || b->format != w.format || b->width != w.width ||
      b->height != w.height || b->stride != w.stride) {
    b.reset();
    b = display.makeBuffer(w.format, w.width, w.height, w.stride);
    if (!b) {
      w.failed = "offered a screencopy buffer that cannot be had (" +
                 std::to_string(w.width) + " x " + std::to_string(w.height) +
                 " pixels, rows " + std::to_string(w.stride) + " bytes apart)";
      return;
    }
  }
  w.copyingInto = into;
  zwlr_screencopy_frame_v1_copy_with_damage(w.frame, b->buffer);
}

void frameBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format,
                 uint32_t width, uint32_t height, uint32_t stride) {
  auto* w = static_cast<Watched*>(data);
  // The first format read here wins; a compositor offers its preferred
  // one first.
  if (!(w->described && readsFormat(w->format))) {
    w->described = true;
    w->format = format;
    w->width = width;
    w->height = height;
    w->stride = stride;
  }
  // Before version 3 the one offer is all there is.
  if (zwlr_screencopy_frame_v1_get_version(w->frame) < 3) {
    w->watch->offered(*w);
  }
}

void frameFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
  static_cast<Watched*>(data)->yInvert =
      flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}

void frameReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t,
                uint32_t) {
  auto* w = static_cast<Watched*>(data);
  if (w->copyingInto < 0) {
    w->failed = "sent a screencopy frame before it was asked to copy one";
    return;
  }
  w->watch->finished(*w);
}

void frameFailed(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<Watched*>(data)->failed = "could not copy it (screencopy)";
}

void frameDamage(void* data, zwlr_screencopy_frame_v1*, uint32_t x, uint32_t y,
                 uint32_t width, uint32_t height) {
  // Sizes beyond a screen's coordinates are cut to them; the frame's own
  // size clips them later.
  const auto clamp = [](uint32_t v) {
    return static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX));
  };
  addDamage(&static_cast<Watched*>(data)->damage,
            Rect{clamp(x), clamp(y), clamp(width), clamp(height)});
}

void frameDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t,
                 uint32_t) {}

void frameBufferDone(void* data, zwlr_screencopy_frame_v1*) {
  auto* w = static_cast<Watched*>(data);
  w->watch->offered(*w);
}

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    frameBuffer, frameFlags,  frameReady,     frameFailed,
    frameDamage, frameDmabuf, frameBufferDone};

}  // namespace

ScreencopyWatch::ScreencopyWatch(std::string name,
                                 std::unique_ptr<Display> display)
    : name_(std::move(name)), display_(std::move(display)) {}

ScreencopyWatch::~ScreencopyWatch() {
  if (reader_.joinable()) {
    const char stop = 0;
    while (write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
  }
  for (const int fd : stop_) {
    if (fd >= 0) close(fd);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Frames and buffers go before the connection they were made on.
  watched_.clear();
  display_.reset();
}

std::unique_ptr<ScreencopyWatch> ScreencopyWatch::start(
    const std::string& socket, std::string* why) {
  const char* named = socket.empty() ? nullptr : socket.c_str();
  std::unique_ptr<Display> display = Display::open(named, why);
  if (!display) return nullptr;
  const char* shown = named != nullptr ? named : std::getenv("WAYLAND_DISPLAY");
  const std::string compositor =
      std::string("the Wayland compositor \"") + shown + "\" ";
  if (display->screencopy() == nullptr) {
    *why = compositor + "offers no screencopy";
    return nullptr;
  }
  if (display->screencopyVersion() < 2) {
    *why = compositor + "offers screencopy version " +
           std::to_string(display->screencopyVersion()) +
           ", which does not say what changed between frames (version 2 "
           "does)";
    return nullptr;
  }
  if (display->outputsPending() && !display->roundtrip()) {
    *why = compositor + "does not answer";
    return nullptr;
  }
  std::unique_ptr<ScreencopyWatch> watch(
      new ScreencopyWatch(shown, std::move(display)));
  std::lock_guard<std::mutex> lock(watch->mutex_);
  watch->followOutputs();
  if (watch->watched_.empty()) {
    *why = compositor + "has no outputs";
    return nullptr;
  }
  // Each output's first frame holds all of it: what changes later is
  // counted from there.
  const bool answered = watch->display_->waitFor([&] {
    return std::all_of(watch->watched_.begin(), watch->watched_.end(),
                       [](const std::unique_ptr<Watched>& w) {
                         return w->newest >= 0 || !w->failed.empty();
                       });
  });
  for (const auto& w : watch->watched_) {
    if (!w->failed.empty()) {
      *why = compositor + "gave no first frame of the output \"" + w->name +
             "\": it " + w->failed;
      return nullptr;
    }
  }
  if (!answered) {
    *why = compositor + (watch->display_->timedOut() ? "does not answer"
                                                     : "closed the connection");
    return nullptr;
  }
  watch->pending_.clear();
  // The frames after the first are asked for at once: a watch's first
  // take() may come only once it was woken.
  for (const auto& w : watch->watched_) watch->request(*w);
  if (wl_display_flush(watch->display_->display()) < 0 && errno != EAGAIN) {
    *why = compositor + "closed the connection";
    return nullptr;
  }
  if (pipe2(watch->stop_, O_CLOEXEC) != 0) {
    *why = std::string("no pipe for a watch's thread: ") + std::strerror(errno);
    return nullptr;
  }
  watch->reader_ = std::thread([w = watch.get()] { w->readEvents(); });
  return watch;
}

void ScreencopyWatch::setWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
  // What the thread took in before there was a wake-up.
  if (wake_ && newsLocked()) wake_();
}

bool ScreencopyWatch::newsLocked() {
  if (!pending_.empty() || !failure_.empty()) return true;
  const std::vector<Output*> known = display_->outputs();
  if (known.size() != watched_.size()) return true;
  for (const auto& w : watched_) {
    if (!w->failed.empty() ||
        std::find(known.begin(), known.end(), w->output) == known.end() ||
        (w->newest >= 0 && !sameRect(w->place, w->output->logical))) {
      return true;
    }
  }
  return false;
}

void ScreencopyWatch::readEvents() {
  const int fd = wl_display_get_fd(display_->display());
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_.empty()) return;
    if (!display_->dispatchWaiting() || display_->broken()) {
      // take() says why; the wake-up sends the watch there.
      failWith(display_->timedOut() ? "does not answer"
                                    : "closed the connection");
    }
    if (wake_ && newsLocked()) wake_();
    if (!failure_.empty()) return;
  }
}

void ScreencopyWatch::followOutputs() {
  const std::vector<Output*> known = display_->outputs();
  // An output removed changed what it showed: its place is damaged (a
  // watch of it then finds it gone, one of the screen its new size).
  const size_t before = watched_.size();
  watched_.erase(std::remove_if(watched_.begin(), watched_.end(),
                                [&](const std::unique_ptr<Watched>& w) {
                                  if (std::find(known.begin(), known.end(),
                                                w->output) != known.end()) {
                                    return false;
                                  }
                                  if (w->newest >= 0)
                                    addDamage(&pending_, w->place);
                                  return true;
                                }),
                 watched_.end());
  if (watched_.size() != before) display_->releaseRemoved();
  for (Output* o : known) {
    const bool followed = std::any_of(
        watched_.begin(), watched_.end(),
        [&](const std::unique_ptr<Watched>& w) { return w->output == o; });
    if (followed) continue;
    auto w = std::make_unique<Watched>();
    w->watch = this;
    w->output = o;
    w->name =
        !o->name.empty() ? o->name : "output " + std::to_string(o->globalName);
    request(*w);
    watched_.push_back(std::move(w));
  }
}

void ScreencopyWatch::request(Watched& w) {
  if (w.frame != nullptr) zwlr_screencopy_frame_v1_destroy(w.frame);
  w.copied = false;
  w.described = false;
  w.yInvert = false;
  w.copyingInto = -1;
  w.damage.clear();
  w.frame = zwlr_screencopy_manager_v1_capture_output(display_->screencopy(), 0,
                                                      w.output->output);
  zwlr_screencopy_frame_v1_add_listener(w.frame, &kFrameListener, &w);
}

void ScreencopyWatch::offered(Watched& w) { copyWhenDamaged(*display_, w); }

void ScreencopyWatch::finished(Watched& w) {
  w.copied = true;
  const ShmBuffer& into = *w.buffers[w.copyingInto];
  const Output& o = *w.output;
  const ShmBuffer* before = w.newest >= 0 ? w.buffers[w.newest].get() : nullptr;
  // A frame laid out as the one before says what changed; any other (the
  // first, a new mode, transform or place) changed all it covers.
  const bool asBefore =
      before != nullptr && before->width == into.width &&
      before->height == into.height && before->format == into.format &&
      w.newestYInvert == w.yInvert && w.newestTransform == o.transform &&
      sameRect(w.place, o.logical);
  if (asBefore && !w.damage.empty()) {
    for (const Rect& r : w.damage) {
      addDamage(&pending_, placedArea(into.width, into.height, w.yInvert,
                                      o.transform, o.logical, r));
    }
  } else {
    if (before != nullptr) addDamage(&pending_, w.place);
    addDamage(&pending_, o.logical);
  }
  w.newest = w.copyingInto;
  w.newestYInvert = w.yInvert;
  w.newestTransform = o.transform;
  w.place = o.logical;
}

bool ScreencopyWatch::failWith(std::string why) {
  failure_ = "the Wayland compositor \"" + name_ + "\" " + why;
  setLastSourceFailure(failure_);
  return false;
}

bool ScreencopyWatch::take(std::vector<Rect>* damage) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_.empty()) {
    setLastSourceFailure(failure_);
    return false;
  }
  if (!display_->dispatchWaiting() || display_->broken()) {
    return failWith(display_->timedOut() ? "does not answer"
                                         : "closed the connection");
  }
  const bool frameFailed = std::any_of(
      watched_.begin(), watched_.end(),
      [](const std::unique_ptr<Watched>& w) { return !w->failed.empty(); });
  // A frame fails when its output goes away: the output's removal, sent
  // with it, is what says so.
  if (frameFailed && !display_->roundtrip()) {
    return failWith(display_->timedOut() ? "does not answer"
                                         : "closed the connection");
  }
  followOutputs();
  for (const auto& w : watched_) {
    if (!w->failed.empty()) {
      return failWith("stopped giving frames of the output \"" + w->name +
                      "\": it " + w->failed);
    }
    // The next frame is asked for once the last one is taken: while the
    // watch is not read, the compositor copies nothing (it keeps the
    // damage for the next frame).
    if (w->copied) request(*w);
    // An output moved without a frame: what it covered before and what it
    // covers now. (A new mode or transform comes with a frame.)
    if (w->newest >= 0 && !sameRect(w->place, w->output->logical)) {
      addDamage(&pending_, w->place);
      addDamage(&pending_, w->output->logical);
      w->place = w->output->logical;
    }
  }
  // The requests go out now: the thread only reads.
  if (wl_display_flush(display_->display()) < 0 && errno != EAGAIN) {
    return failWith("closed the connection");
  }
  for (const Rect& r : pending_) addDamage(damage, r);
  pending_.clear();
  return true;
}

bool ScreencopyWatch::read(const Rect& area, uint8_t* pixels, size_t stride,
                           std::vector<Rect>* shown) {
  std::lock_guard<std::mutex> lock(mutex_);
  shown->clear();
  bool covered = false;
  for (const auto& w : watched_) {
    if (w->newest >= 0 && covers(w->place, area)) covered = true;
  }
  if (!covered) {
    for (int32_t y = 0; y < area.height; ++y) {
      std::memset(pixels + static_cast<size_t>(y) * stride, 0,
                  static_cast<size_t>(area.width) * 4);
    }
  }
  for (const auto& w : watched_) {
    if (w->newest < 0 || !intersects(w->place, area)) continue;
    const ShmBuffer& b = *w->buffers[w->newest];
    const Image image{b.data, b.format, b.width, b.height, b.stride};
    if (!placeFrame(image, w->newestYInvert, w->newestTransform, w->place, area,
                    pixels, stride)) {
      setLastSourceFailure("the Wayland compositor \"" + name_ +
                           "\" gave a frame of the output \"" + w->name +
                           "\" that cannot be read");
      return false;
    }
    shown->push_back(intersection(w->place, area));
  }
  bgrxToRgba(pixels, stride, pixels, stride, area.width, area.height);
  return true;
}

bool ScreencopyWatch::layout(Rect* screen, std::vector<Monitor>* monitors) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_.empty() || display_->outputsPending()) return false;
  return layoutOf(display_->outputs(), screen, monitors);
}

}  // namespace wayland
}  // namespace desktop
