#include "connection.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace desktop {
namespace x11 {
namespace {

xcb_screen_t* screenOf(const xcb_setup_t* setup, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; it.rem != 0; xcb_screen_next(&it), ++i) {
    if (i == number) return it.data;
  }
  return nullptr;
}

xcb_visualtype_t* visualOf(xcb_screen_t* screen, xcb_visualid_t id) {
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen);
       d.rem != 0; xcb_depth_next(&d)) {
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data);
         v.rem != 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == id) return v.data;
    }
  }
  return nullptr;
}

PixelFormat formatOf(const xcb_setup_t* setup, xcb_screen_t* screen) {
  PixelFormat f;
  f.depth = screen->root_depth;
  f.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup);
       it.rem != 0; xcb_format_next(&it)) {
    if (it.data->depth == f.depth) {
      f.bitsPerPixel = it.data->bits_per_pixel;
      f.scanlinePad = it.data->scanline_pad;
    }
  }
  if (xcb_visualtype_t* v = visualOf(screen, screen->root_visual)) {
    f.redMask = v->red_mask;
    f.greenMask = v->green_mask;
    f.blueMask = v->blue_mask;
  }
  return f;
}

// Connection attempts given up on whose threads still wait for the server.
std::atomic<int> parkedAttempts{0};

// xcb_connect waits without bound for the server's answer to the
// connection setup, so it runs on a thread of its own: a server that
// accepts the connection but never answers costs one parked thread, not
// the caller. While one is parked no other is started (it ends when that
// server answers or goes). Null with *timedOut set when no answer came
// within `bound`.
xcb_connection_t* connectWithin(const char* name, int* screen,
                                std::chrono::milliseconds bound,
                                bool* timedOut) {
  if (parkedAttempts.load() > 0) {
    *timedOut = true;
    return nullptr;
  }
  struct Attempt {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false, abandoned = false;
    xcb_connection_t* c = nullptr;
    int screen = 0;
  };
  auto attempt = std::make_shared<Attempt>();
  const bool named = name != nullptr;
  const std::string display = named ? name : "";
  try {
    std::thread([attempt, named, display] {
      int number = 0;
      xcb_connection_t* c =
          xcb_connect(named ? display.c_str() : nullptr, &number);
      std::lock_guard<std::mutex> lock(attempt->mutex);
      if (attempt->abandoned) {
        xcb_disconnect(c);
        --parkedAttempts;
        return;
      }
      attempt->c = c;
      attempt->screen = number;
      attempt->finished = true;
      attempt->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: connect here, unbounded, as XCB does.
    return xcb_connect(name, screen);
  }
  std::unique_lock<std::mutex> lock(attempt->mutex);
  if (!attempt->done.wait_for(lock, bound, [&] { return attempt->finished; })) {
    attempt->abandoned = true;
    ++parkedAttempts;
    *timedOut = true;
    return nullptr;
  }
  *screen = attempt->screen;
  return attempt->c;
}

bool startsWith(const char* text, int length, const char* prefix) {
  const int n = static_cast<int>(std::strlen(prefix));
  return length >= n && std::memcmp(text, prefix, n) == 0;
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const char* name,
                                             std::string* error) {
  const char* shown = name != nullptr ? name : std::getenv("DISPLAY");
  if (shown == nullptr || *shown == '\0') {
    *error = "cannot open the X display: DISPLAY is not set";
    return nullptr;
  }
  const std::string quoted = std::string("\"") + shown + "\"";
  const std::string unanswered = unansweredMessage(shown);
  std::unique_ptr<Connection> conn(new Connection);
  conn->name_ = shown;
  bool timedOut = false;
  conn->c_ = connectWithin(shown, &conn->screenNumber_, kReplyWait, &timedOut);
  if (timedOut) {
    *error = unanswered;
    return nullptr;
  }
  if (xcb_connection_has_error(conn->c_)) {
    *error = "cannot open the X display " + quoted;
    return nullptr;
  }
  xcb_connection_t* c = conn->c_;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* screen = screenOf(setup, conn->screenNumber_);
  if (screen == nullptr) {
    *error = "the X display " + quoted + " has no such screen";
    return nullptr;
  }
  conn->root_ = screen->root;
  conn->format_ = formatOf(setup, screen);

  // Everything asked at once; once the server has answered a request sent
  // after them all (a bounded wait), every answer is in and reading them
  // does not wait.
  xcb_prefetch_extension_data(c, &xcb_shm_id);
  xcb_prefetch_extension_data(c, &xcb_randr_id);
  xcb_prefetch_extension_data(c, &xcb_res_id);
  static const char kXWayland[] = "XWAYLAND";
  const xcb_query_extension_cookie_t xwaylandCookie =
      xcb_query_extension(c, sizeof kXWayland - 1, kXWayland);
  xcb_intern_atom_cookie_t* ewmhCookies = xcb_ewmh_init_atoms(c, &conn->ewmh_);
  static const char kOpacity[] = "_NET_WM_WINDOW_OPACITY";
  const xcb_intern_atom_cookie_t opacityCookie =
      xcb_intern_atom(c, 0, sizeof kOpacity - 1, kOpacity);
  static const char kWmState[] = "WM_STATE";
  const xcb_intern_atom_cookie_t wmStateCookie =
      xcb_intern_atom(c, 0, sizeof kWmState - 1, kWmState);
  if (!conn->sync()) {
    *error = conn->unanswered()
                 ? unanswered
                 : "the X display " + quoted + " closed the connection";
    // The atoms' replies are not read: their cookies go unused.
    std::free(ewmhCookies);
    return nullptr;
  }

  conn->ewmhReady_ =
      xcb_ewmh_init_atoms_replies(&conn->ewmh_, ewmhCookies, nullptr) != 0;
  Reply<xcb_intern_atom_reply_t> opacity(
      xcb_intern_atom_reply(c, opacityCookie, nullptr));
  Reply<xcb_intern_atom_reply_t> wmState(
      xcb_intern_atom_reply(c, wmStateCookie, nullptr));
  Reply<xcb_query_extension_reply_t> xwayland(
      xcb_query_extension_reply(c, xwaylandCookie, nullptr));
  if (!conn->ewmhReady_ || !opacity || !wmState) {
    *error = "the X display " + quoted + " did not answer";
    return nullptr;
  }
  conn->opacityAtom_ = opacity->atom;
  conn->wmStateAtom_ = wmState->atom;
  conn->isXWayland_ = xwayland && xwayland->present;

  const xcb_query_extension_reply_t* shm =
      xcb_get_extension_data(c, &xcb_shm_id);
  const xcb_query_extension_reply_t* randr =
      xcb_get_extension_data(c, &xcb_randr_id);
  const xcb_query_extension_reply_t* res =
      xcb_get_extension_data(c, &xcb_res_id);
  conn->shmUsable_ = shm != nullptr && shm->present;
  const bool hasRandr = randr != nullptr && randr->present;
  const bool hasRes = res != nullptr && res->present;
  xcb_randr_query_version_cookie_t randrVersion{};
  xcb_randr_get_screen_resources_current_cookie_t outputsCookie{};
  xcb_res_query_version_cookie_t resVersion{};
  if (hasRandr) {
    randrVersion = xcb_randr_query_version(c, 1, 5);
    outputsCookie = xcb_randr_get_screen_resources_current(c, conn->root_);
  }
  if (hasRes) resVersion = xcb_res_query_version(c, 1, 2);
  if (!conn->sync()) {
    *error = unanswered;
    return nullptr;
  }
  std::vector<xcb_randr_get_output_info_cookie_t> outputCookies;
  if (hasRandr) {
    Reply<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c, randrVersion, nullptr));
    conn->hasRandrMonitors_ =
        v && (v->major_version > 1 ||
              (v->major_version == 1 && v->minor_version >= 5));
    Reply<xcb_randr_get_screen_resources_current_reply_t> outputs(
        xcb_randr_get_screen_resources_current_reply(c, outputsCookie,
                                                     nullptr));
    if (outputs) {
      const xcb_randr_output_t* ids =
          xcb_randr_get_screen_resources_current_outputs(outputs.get());
      const int count =
          xcb_randr_get_screen_resources_current_outputs_length(outputs.get());
      for (int i = 0; i < count; ++i) {
        outputCookies.push_back(
            xcb_randr_get_output_info(c, ids[i], outputs->config_timestamp));
      }
    }
  }
  if (hasRes) {
    Reply<xcb_res_query_version_reply_t> v(
        xcb_res_query_version_reply(c, resVersion, nullptr));
    conn->hasRes_ = v && (v->server_major > 1 ||
                          (v->server_major == 1 && v->server_minor >= 2));
  }
  // XWayland names its outputs XWAYLAND0, XWAYLAND1, ...: older servers
  // have no XWAYLAND extension to say what they are.
  for (const xcb_randr_get_output_info_cookie_t& k : outputCookies) {
    Reply<xcb_randr_get_output_info_reply_t> info(
        conn->replyTo<xcb_randr_get_output_info_reply_t>(k));
    if (info && startsWith(reinterpret_cast<const char*>(
                               xcb_randr_get_output_info_name(info.get())),
                           xcb_randr_get_output_info_name_length(info.get()),
                           "XWAYLAND")) {
      conn->isXWayland_ = true;
    }
  }
  if (conn->broken()) {
    *error = conn->unanswered()
                 ? unanswered
                 : "the X display " + quoted + " closed the connection";
    return nullptr;
  }
  return conn;
}

std::string unansweredMessage(const std::string& name) {
  const auto ms = kReplyWait.count();
  return "the X display \"" + name + "\" did not answer within " +
         std::to_string(ms / 1000) +
         (ms % 1000 != 0 ? "." + std::to_string(ms % 1000 / 100) : "") + " s";
}

bool Connection::await(unsigned int sequence, void** reply,
                       xcb_generic_error_t** error,
                       std::chrono::microseconds eager) {
  *reply = nullptr;
  *error = nullptr;
  if (unanswered_) return false;
  // While a reply is awaited the event reader leaves the socket to this
  // wait, which would not see the reply had the reader read it into XCB's
  // queue; once done, the reader takes the events read with it.
  awaiting_.fetch_add(1);
  struct Done {
    Connection& conn;
    ~Done() {
      conn.awaiting_.fetch_sub(1);
      std::lock_guard<std::mutex> lock(conn.readerMutex_);
      if (conn.reader_ != nullptr) conn.reader_->kick();
    }
  } done{*this};
  xcb_flush(c_);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + kReplyWait;
  for (;;) {
    // Reads what the socket holds without waiting, unless another thread
    // is reading it.
    if (xcb_poll_for_reply(c_, sequence, reply, error)) {
      return *reply != nullptr || *error != nullptr || !broken();
    }
    // Another thread's wait that ran out has given the connection up.
    if (broken()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - start < eager) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) {
      unanswered_ = true;
      return false;
    }
    // Short waits: another thread may read this reply off the socket into
    // XCB's queue, which the socket's readiness would not show.
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 5)));
  }
}

bool Connection::sync() {
  return static_cast<bool>(
      replyTo<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c_)));
}

bool Connection::succeeded(xcb_void_cookie_t cookie) {
  // Once a later request is answered, the request's error (if any) is in.
  if (!sync()) return false;
  void* reply = nullptr;
  xcb_generic_error_t* e = nullptr;
  xcb_poll_for_reply(c_, cookie.sequence, &reply, &e);
  std::free(reply);
  const bool ok = e == nullptr;
  std::free(e);
  return ok && !broken();
}

Connection::~Connection() {
  reader_.reset();
  releaseSegment();
  if (ewmhReady_) xcb_ewmh_connection_wipe(&ewmh_);
  if (c_ != nullptr) xcb_disconnect(c_);
}

void Connection::processEvents() { handleEvents(xcb_poll_for_event); }

void Connection::processQueuedEvents() {
  handleEvents(xcb_poll_for_queued_event);
}

void Connection::handleEvents(
    xcb_generic_event_t* (*next)(xcb_connection_t* c)) {
  std::lock_guard<std::mutex> lock(damageMutex_);
  handleEventsLocked(next);
}

void Connection::handleEventsLocked(
    xcb_generic_event_t* (*next)(xcb_connection_t* c)) {
  while (xcb_generic_event_t* e = next(c_)) {
    if (e->response_type != 0 && (damage_ == nullptr || !damage_->handle(*e))) {
      if (geometry_.handle(*this, e) && damage_ != nullptr) {
        damage_->screenChanged();
      }
    }
    std::free(e);
  }
}

void Connection::stopUnwatchedDamage() {
  std::unique_ptr<EventReader> stopped;
  {
    std::lock_guard<std::mutex> lock(damageMutex_);
    if (damage_ == nullptr || damage_->listened()) return;
    damage_->stop(*this);
    damage_.reset();
    damageTried_ = false;
    std::lock_guard<std::mutex> readerLock(readerMutex_);
    stopped = std::move(reader_);
    readerRunning_ = false;
  }
  // Joined without the lock its last processEvents may be waiting for.
  stopped.reset();
}

void Connection::wakeDamageWatchers() {
  std::lock_guard<std::mutex> lock(damageMutex_);
  if (damage_ != nullptr) damage_->wakeAll();
}

std::unique_ptr<DamageListener> Connection::listenForDamage() {
  std::lock_guard<std::mutex> lock(damageMutex_);
  if (!damageTried_) {
    damageTried_ = true;
    damage_ = ScreenDamage::start(*this);
    if (damage_ != nullptr) {
      // The server reports the whole root drawn as the damage is made,
      // before the answer start() waited for: taken now, with no listener
      // yet, it does not bring a second whole frame after the first.
      handleEventsLocked(xcb_poll_for_queued_event);
      std::lock_guard<std::mutex> readerLock(readerMutex_);
      reader_ = EventReader::start(*this);
      // Without the reader no report would wake a watcher.
      if (reader_ == nullptr) {
        damage_->stop(*this);
        damage_.reset();
      }
      readerRunning_ = reader_ != nullptr;
    }
  }
  return damage_ != nullptr ? damage_->listen() : nullptr;
}

std::optional<ShmSegment> Connection::attachSegment(size_t size) {
  const int shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (shmid < 0) return std::nullopt;
  void* address = shmat(shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(shmid, IPC_RMID, nullptr);
    return std::nullopt;
  }
  const uint32_t id = xcb_generate_id(c_);
  const bool attached = succeeded(
      xcb_shm_attach_checked(c_, id, static_cast<uint32_t>(shmid), 0));
  // Once the server holds it (or cannot), the segment needs no name: it
  // goes when both sides let go, even if this process dies.
  shmctl(shmid, IPC_RMID, nullptr);
  if (!attached) {
    // A server on another machine cannot see this machine's memory.
    shmdt(address);
    return std::nullopt;
  }
  return ShmSegment{id, static_cast<uint8_t*>(address), size};
}

void Connection::detachSegment(const ShmSegment& segment) {
  if (!broken()) xcb_shm_detach(c_, segment.id);
  shmdt(segment.address);
}

void Connection::releaseSegment() {
  if (segment_.id != 0) detachSegment(segment_);
  segment_ = ShmSegment{};
  std::lock_guard<std::mutex> lock(surfacesMutex_);
  for (const ShmSegment& s : returned_) detachSegment(s);
  returned_.clear();
  // Lent surfaces stay mapped for their borrowers; the server lets go of
  // them with the connection.
}

ShmSegment* Connection::segment(size_t size) {
  if (!shmUsable_) return nullptr;
  // One at least as large serves: reads of damaged areas come in every
  // size, and a new segment costs a round trip and a system call or two.
  if (segment_.id != 0 && segment_.size >= size) return &segment_;
  if (segment_.id != 0) detachSegment(segment_);
  segment_ = ShmSegment{};
  std::optional<ShmSegment> made = attachSegment(size);
  if (!made) {
    shmUsable_ = false;
    return nullptr;
  }
  segment_ = *made;
  return &segment_;
}

std::optional<ShmSegment> Connection::lendSurface(size_t size) {
  {
    std::lock_guard<std::mutex> lock(captureMutex_);
    if (!shmUsable_) return std::nullopt;
  }
  std::optional<ShmSegment> surface;
  {
    std::lock_guard<std::mutex> lock(surfacesMutex_);
    for (auto it = returned_.begin(); it != returned_.end(); ++it) {
      if (it->size == size) {
        surface = *it;
        returned_.erase(it);
        break;
      }
    }
  }
  if (!surface) surface = attachSegment(size);
  if (!surface) return std::nullopt;
  std::lock_guard<std::mutex> lock(surfacesMutex_);
  lent_.push_back(*surface);
  return surface;
}

// Surfaces kept for reuse: one for each capture that can be in flight,
// which is one for each thread of the host's worker pool (libuv's, sized by
// UV_THREADPOOL_SIZE: 4 unless set, at most 1024), and at least two.
size_t keptSurfaces() {
  static const size_t kept = [] {
    const char* set = std::getenv("UV_THREADPOOL_SIZE");
    const long threads = set != nullptr ? std::atol(set) : 0;
    if (threads <= 0) return size_t{4};
    return static_cast<size_t>(threads < 2      ? 2
                               : threads > 1024 ? 1024
                                                : threads);
  }();
  return kept;
}

void Connection::returnSurface(const ShmSegment& surface) {
  const size_t kKept = keptSurfaces();
  std::vector<ShmSegment> unwanted;
  {
    std::lock_guard<std::mutex> lock(surfacesMutex_);
    for (auto it = lent_.begin(); it != lent_.end(); ++it) {
      if (it->address == surface.address) {
        lent_.erase(it);
        break;
      }
    }
    for (auto it = returned_.begin(); it != returned_.end();) {
      if (it->size != surface.size) {
        unwanted.push_back(*it);
        it = returned_.erase(it);
      } else {
        ++it;
      }
    }
    if (returned_.size() < kKept && !broken()) {
      returned_.push_back(surface);
    } else {
      unwanted.push_back(surface);
    }
  }
  for (const ShmSegment& s : unwanted) detachSegment(s);
}

std::optional<ShmSegment> Connection::surfaceAt(const uint8_t* address,
                                                size_t size) {
  std::lock_guard<std::mutex> lock(surfacesMutex_);
  for (const ShmSegment& s : lent_) {
    if (address >= s.address && size <= s.size &&
        static_cast<size_t>(address - s.address) <= s.size - size) {
      return s;
    }
  }
  return std::nullopt;
}

}  // namespace x11
}  // namespace desktop
