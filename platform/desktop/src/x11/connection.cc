#include "connection.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>

#include <cstdlib>
#include <cstring>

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

}  // namespace

std::unique_ptr<Connection> Connection::open(const char* name,
                                             std::string* error) {
  const char* shown = name != nullptr ? name : std::getenv("DISPLAY");
  if (shown == nullptr || *shown == '\0') {
    *error = "cannot open the X display: DISPLAY is not set";
    return nullptr;
  }
  std::unique_ptr<Connection> conn(new Connection);
  conn->c_ = xcb_connect(name, &conn->screenNumber_);
  if (xcb_connection_has_error(conn->c_)) {
    *error = std::string("cannot open the X display \"") + shown + "\"";
    return nullptr;
  }
  xcb_connection_t* c = conn->c_;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* screen = screenOf(setup, conn->screenNumber_);
  if (screen == nullptr) {
    *error = std::string("the X display \"") + shown + "\" has no such screen";
    return nullptr;
  }
  conn->root_ = screen->root;
  conn->format_ = formatOf(setup, screen);

  // Everything asked at once, then every answer read.
  xcb_prefetch_extension_data(c, &xcb_shm_id);
  xcb_prefetch_extension_data(c, &xcb_randr_id);
  xcb_prefetch_extension_data(c, &xcb_res_id);
  xcb_intern_atom_cookie_t* ewmhCookies = xcb_ewmh_init_atoms(c, &conn->ewmh_);
  static const char kOpacity[] = "_NET_WM_WINDOW_OPACITY";
  const xcb_intern_atom_cookie_t opacityCookie =
      xcb_intern_atom(c, 0, sizeof kOpacity - 1, kOpacity);

  conn->ewmhReady_ =
      xcb_ewmh_init_atoms_replies(&conn->ewmh_, ewmhCookies, nullptr) != 0;
  Reply<xcb_intern_atom_reply_t> opacity(
      xcb_intern_atom_reply(c, opacityCookie, nullptr));
  if (!conn->ewmhReady_ || !opacity) {
    *error = std::string("the X display \"") + shown + "\" did not answer";
    return nullptr;
  }
  conn->opacityAtom_ = opacity->atom;

  const xcb_query_extension_reply_t* shm =
      xcb_get_extension_data(c, &xcb_shm_id);
  const xcb_query_extension_reply_t* randr =
      xcb_get_extension_data(c, &xcb_randr_id);
  const xcb_query_extension_reply_t* res =
      xcb_get_extension_data(c, &xcb_res_id);
  conn->shmUsable_ = shm != nullptr && shm->present;
  xcb_randr_query_version_cookie_t randrVersion{};
  xcb_res_query_version_cookie_t resVersion{};
  if (randr != nullptr && randr->present) {
    randrVersion = xcb_randr_query_version(c, 1, 5);
  }
  if (res != nullptr && res->present) {
    resVersion = xcb_res_query_version(c, 1, 2);
  }
  if (randr != nullptr && randr->present) {
    Reply<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c, randrVersion, nullptr));
    conn->hasRandrMonitors_ =
        v && (v->major_version > 1 ||
              (v->major_version == 1 && v->minor_version >= 5));
  }
  if (res != nullptr && res->present) {
    Reply<xcb_res_query_version_reply_t> v(
        xcb_res_query_version_reply(c, resVersion, nullptr));
    conn->hasRes_ = v && (v->server_major > 1 ||
                          (v->server_major == 1 && v->server_minor >= 2));
  }
  if (conn->broken()) {
    *error =
        std::string("the X display \"") + shown + "\" closed the connection";
    return nullptr;
  }
  return conn;
}

Connection::~Connection() {
  releaseSegment();
  if (ewmhReady_) xcb_ewmh_connection_wipe(&ewmh_);
  if (c_ != nullptr) xcb_disconnect(c_);
}

void Connection::processEvents() {
  while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
    if (e->response_type != 0) geometry_.handle(*this, e);
    std::free(e);
  }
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
  Reply<xcb_generic_error_t> error(xcb_request_check(
      c_, xcb_shm_attach_checked(c_, id, static_cast<uint32_t>(shmid), 0)));
  // Once the server holds it (or cannot), the segment needs no name: it
  // goes when both sides let go, even if this process dies.
  shmctl(shmid, IPC_RMID, nullptr);
  if (error || broken()) {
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
  if (segment_.id != 0 && segment_.size == size) return &segment_;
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
