#include "portal_capture.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "screencast_portal.h"
#include "screencopy.h"

namespace desktop {
namespace wayland {
namespace {

// How long the first frame of a new stream may take.
constexpr auto kFrameWait = std::chrono::seconds(5);

// How often, while a capture waits, a stream without a frame asks its
// producer for one.
constexpr auto kFrameRequestEvery = std::chrono::milliseconds(200);

// The most damage regions a frame's metadata holds; a producer with more
// changes names their bounds, or none (all changed).
constexpr size_t kDamageRegions = 16;

// The wl_shm format with the same bytes as a PipeWire video format.
uint32_t shmFormatOf(uint32_t video) {
  switch (video) {
    case SPA_VIDEO_FORMAT_BGRx:
      return WL_SHM_FORMAT_XRGB8888;
    case SPA_VIDEO_FORMAT_BGRA:
      return WL_SHM_FORMAT_ARGB8888;
    case SPA_VIDEO_FORMAT_RGBx:
      return WL_SHM_FORMAT_XBGR8888;
    case SPA_VIDEO_FORMAT_RGBA:
      return WL_SHM_FORMAT_ABGR8888;
    default:
      return UINT32_MAX;
  }
}

}  // namespace

// The PipeWire side: one stream per monitor shared, each holding on to its
// latest buffer (and giving back the one before) so that a capture copies
// that frame once, straight into the caller's memory. Each buffer that
// brings a new frame reports its damage, in screen coordinates, to the
// watchers' hub; one that brings none (metadata only, or marked corrupted)
// goes straight back. Everything here is guarded by the thread loop's
// lock, which PipeWire holds over its callbacks. A held buffer is PipeWire's
// still: when the stream renegotiates (the monitor's mode changed) PipeWire
// frees its buffers, so the held one is let go, unread, as its format changes
// and as it is removed; a capture then waits for a frame of the new format.
struct PortalCapture::Session {
  struct Stream {
    Session* session = nullptr;
    SharedMonitor info;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    uint32_t format = UINT32_MAX;  // wl_shm format of the frames
    uint32_t width = 0, height = 0;
    pw_buffer* held = nullptr;  // the latest frame, not yet given back
    // Where its frames show: where the portal says, else the frame's size
    // at the origin.
    Rect place() const;
    // Tells the watchers that all of place() changed (a new format, the
    // stream's end).
    void damageAll() const;
    // Tells the watchers what `buffer`, the frame after the one before,
    // changed: its damage regions scaled to place(), or all of it when it
    // names none.
    void damageOf(const pw_buffer* buffer) const;
    // Lets go of the held frame without giving it back: its buffer is
    // about to be freed, or already is.
    void drop() { held = nullptr; }
    // The held frame as an image; nullopt while there is none that can be
    // read.
    std::optional<Image> image() const;
  };

  std::unique_ptr<ScreenCastSession> cast;
  DamageHub* damage = nullptr;  // null: nobody to tell
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  std::vector<std::unique_ptr<Stream>> streams;
  bool ended = false;

  ~Session();
  static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
  static void onRemoveBuffer(void* data, pw_buffer* buffer);
  static void onProcess(void* data);
  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                             const char*);
  static void onCoreError(void* data, uint32_t id, int, int, const char*);
};

PortalCapture::Session::~Session() {
  if (loop != nullptr) {
    pw_thread_loop_lock(loop);
    for (auto& s : streams) {
      if (s->stream != nullptr) pw_stream_destroy(s->stream);
    }
    if (core != nullptr) pw_core_disconnect(core);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    if (context != nullptr) pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
  }
  // Then the cast itself closes.
}

void PortalCapture::Session::onParamChanged(void* data, uint32_t id,
                                            const spa_pod* param) {
  auto* s = static_cast<Stream*>(data);
  if (id != SPA_PARAM_Format) return;
  // A new format comes with new buffers: the frame held is of the old one.
  // What the old frames showed is gone, and the first frame of the new
  // format, whatever damage it names, is all new.
  s->damageAll();
  s->drop();
  s->format = UINT32_MAX;
  s->width = s->height = 0;
  if (param == nullptr) return;
  spa_video_info_raw raw{};
  uint32_t mediaType = 0, mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
      mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
      spa_format_video_raw_parse(param, &raw) < 0) {
    return;
  }
  s->format = shmFormatOf(raw.format);
  s->width = raw.size.width;
  s->height = raw.size.height;
  s->damageAll();
  // Frames in memory this process can read: no dmabufs. With each, its
  // header (whether the frame is whole) and its damage regions, where the
  // producer gives them.
  uint8_t buffer[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[3];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
      SPA_PARAM_BUFFERS_dataType,
      SPA_POD_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
      SPA_POD_Int(sizeof(spa_meta_header))));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * kDamageRegions,
                               sizeof(spa_meta_region),
                               sizeof(spa_meta_region) * kDamageRegions)));
  pw_stream_update_params(s->stream, params, 3);
}

void PortalCapture::Session::onRemoveBuffer(void* data, pw_buffer* buffer) {
  auto* s = static_cast<Stream*>(data);
  if (s->held == buffer) s->drop();
}

std::optional<Image> PortalCapture::Session::Stream::image() const {
  if (held == nullptr || format == UINT32_MAX || width == 0 || height == 0) {
    return std::nullopt;
  }
  const spa_data& d = held->buffer->datas[0];
  if (d.data == nullptr || d.chunk == nullptr) return std::nullopt;
  const uint32_t stride =
      d.chunk->stride > 0 ? static_cast<uint32_t>(d.chunk->stride) : width * 4;
  const uint64_t bytes = uint64_t{stride} * height;
  const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
  if (stride < width * 4 || offset + bytes > d.maxsize) return std::nullopt;
  return Image{static_cast<const uint8_t*>(d.data) + offset, format, width,
               height, stride};
}

Rect PortalCapture::Session::Stream::place() const {
  return {info.x, info.y,
          info.width > 0 ? info.width : static_cast<int32_t>(width),
          info.height > 0 ? info.height : static_cast<int32_t>(height)};
}

void PortalCapture::Session::Stream::damageAll() const {
  if (session->damage != nullptr) session->damage->add(place());
}

void PortalCapture::Session::Stream::damageOf(const pw_buffer* buffer) const {
  DamageHub* hub = session->damage;
  if (hub == nullptr || !hub->listened()) return;
  const Rect to = place();
  const spa_meta* meta =
      spa_buffer_find_meta(buffer->buffer, SPA_META_VideoDamage);
  if (meta == nullptr || width == 0 || height == 0 || to.empty()) {
    hub->add(to);
    return;
  }
  // The regions, in the frame's pixels, up to the first that is empty;
  // none at all means the producer does not say what changed. They go to
  // the hub together: a frame taken between them would show half of it.
  bool named = false;
  std::vector<Rect> areas;
  const spa_meta_region* region = nullptr;
  spa_meta_for_each(region, meta) {
    if (!spa_meta_region_is_valid(region)) break;
    named = true;
    // Clipped to the frame, then each edge to the logical pixel that
    // shows it (outwards: a logical pixel shows the frame pixel under
    // its top left corner).
    const int64_t x0 = std::clamp<int64_t>(region->region.position.x, 0, width);
    const int64_t y0 =
        std::clamp<int64_t>(region->region.position.y, 0, height);
    const int64_t x1 = std::clamp<int64_t>(
        int64_t{region->region.position.x} + region->region.size.width, 0,
        width);
    const int64_t y1 = std::clamp<int64_t>(
        int64_t{region->region.position.y} + region->region.size.height, 0,
        height);
    if (x0 >= x1 || y0 >= y1) continue;
    const int64_t left = to.left + x0 * to.width / width;
    const int64_t top = to.top + y0 * to.height / height;
    const int64_t right = to.left + (x1 * to.width + width - 1) / width;
    const int64_t bottom = to.top + (y1 * to.height + height - 1) / height;
    // A place at the far end of the coordinates: what lies past them is
    // on no screen.
    if (left > INT32_MAX || top > INT32_MAX) continue;
    areas.push_back(Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                         static_cast<int32_t>(right - left),
                         static_cast<int32_t>(bottom - top)});
  }
  if (!named) {
    hub->add(to);
  } else if (!areas.empty()) {
    hub->add(areas);
  }
}

namespace {

// Whether `buffer` brings a frame: not one that carries only metadata (a
// cursor's move: an empty chunk) or that its producer marks corrupted.
bool bringsFrame(const pw_buffer* buffer) {
  const spa_buffer* b = buffer->buffer;
  if (b->n_datas == 0 || b->datas[0].chunk == nullptr) return false;
  const spa_chunk& chunk = *b->datas[0].chunk;
  if (chunk.size == 0 ||
      (chunk.flags & (SPA_CHUNK_FLAG_CORRUPTED | SPA_CHUNK_FLAG_EMPTY)) != 0) {
    return false;
  }
  const auto* header = static_cast<const spa_meta_header*>(
      spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
  return header == nullptr ||
         (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) == 0;
}

}  // namespace

void PortalCapture::Session::onProcess(void* data) {
  auto* s = static_cast<Stream*>(data);
  // Only the newest queued frame is kept; the others go straight back,
  // each once its damage is told (the damage of each is against the one
  // before it).
  while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
    if (!bringsFrame(b)) {
      pw_stream_queue_buffer(s->stream, b);
      continue;
    }
    if (s->held != nullptr) pw_stream_queue_buffer(s->stream, s->held);
    s->held = b;
    s->damageOf(b);
  }
  pw_thread_loop_signal(s->session->loop, false);
}

void PortalCapture::Session::onStateChanged(void* data, pw_stream_state,
                                            pw_stream_state state,
                                            const char*) {
  auto* s = static_cast<Stream*>(data);
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
    // Watchers read again, and find the stream gone.
    s->damageAll();
    s->session->ended = true;
    pw_thread_loop_signal(s->session->loop, false);
  }
}

void PortalCapture::Session::onCoreError(void* data, uint32_t id, int, int,
                                         const char*) {
  auto* session = static_cast<Session*>(data);
  if (id == PW_ID_CORE) {
    for (const auto& s : session->streams) s->damageAll();
    session->ended = true;
    pw_thread_loop_signal(session->loop, false);
  }
}

namespace {

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = PortalCapture::Session::onStateChanged;
  e.param_changed = PortalCapture::Session::onParamChanged;
  e.remove_buffer = PortalCapture::Session::onRemoveBuffer;
  e.process = PortalCapture::Session::onProcess;
  return e;
}();

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = PortalCapture::Session::onCoreError;
  return e;
}();

// Connects one PipeWire stream to `info`'s node; call with the loop locked.
bool connectStream(PortalCapture::Session& session, const SharedMonitor& info) {
  auto s = std::make_unique<PortalCapture::Session::Stream>();
  s->session = &session;
  s->info = info;
  s->stream = pw_stream_new(
      session.core, "ombrix",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                        "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (s->stream == nullptr) return false;
  pw_stream_add_listener(s->stream, &s->listener, &kStreamEvents, s.get());
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size{1920, 1080}, least{1, 1}, most{16384, 16384};
  spa_fraction rate{0, 1}, slowest{0, 1}, fastest{1000, 1};
  const spa_pod* params[1];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                             SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                             SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size,
      SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most),
      SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
  const int r = pw_stream_connect(
      s->stream, PW_DIRECTION_INPUT, info.node,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                   PW_STREAM_FLAG_MAP_BUFFERS),
      params, 1);
  session.streams.push_back(std::move(s));
  return r >= 0;
}

// Opens a screen-cast session (the user may be asked here), then a
// PipeWire stream per monitor it shares. Null, with *why set, when it
// cannot be had.
std::unique_ptr<PortalCapture::Session> openSession(DamageHub* damage,
                                                    std::string* why,
                                                    bool* refused,
                                                    bool* unanswered) {
  auto session = std::make_unique<PortalCapture::Session>();
  session->damage = damage;
  session->cast = ScreenCastSession::open(why, refused, unanswered);
  if (!session->cast) return nullptr;
  const int fd = session->cast->takePipeWireFd();
  static std::once_flag pipewire;
  std::call_once(pipewire, [] { pw_init(nullptr, nullptr); });
  session->loop = pw_thread_loop_new("ombrix-screencast", nullptr);
  if (session->loop == nullptr) {
    close(fd);
    *why = "PipeWire cannot be started";
    return nullptr;
  }
  session->context =
      pw_context_new(pw_thread_loop_get_loop(session->loop), nullptr, 0);
  if (session->context == nullptr || pw_thread_loop_start(session->loop) < 0) {
    close(fd);
    *why = "PipeWire cannot be started";
    return nullptr;
  }
  pw_thread_loop_lock(session->loop);
  session->core = pw_context_connect_fd(session->context, fd, nullptr, 0);
  bool connected = session->core != nullptr;
  if (connected) {
    pw_core_add_listener(session->core, &session->coreListener, &kCoreEvents,
                         session.get());
    for (const SharedMonitor& info : session->cast->monitors()) {
      connected = connectStream(*session, info) && connected;
    }
  }
  pw_thread_loop_unlock(session->loop);
  if (!connected) {
    *why = "the ScreenCast portal's PipeWire stream cannot be connected";
    return nullptr;
  }
  return session;
}

}  // namespace

PortalCapture::PortalCapture(DamageHub* damage) : damage_(damage) {}
PortalCapture::~PortalCapture() = default;

bool PortalCapture::capture(const Rect& area, uint8_t* pixels, size_t stride) {
  if (session_) {
    pw_thread_loop_lock(session_->loop);
    const bool ended = session_->ended;
    pw_thread_loop_unlock(session_->loop);
    if (ended) session_.reset();
  }
  // The user's answer stands for the process: a refused dialog is not
  // shown again at every capture.
  if (refused_) return false;
  unanswered_ = false;
  if (!session_) {
    std::string why;
    session_ = openSession(damage_, &why, &refused_, &unanswered_);
    if (!session_) return fail(std::move(why));
  }
  Session& s = *session_;
  pw_thread_loop_lock(s.loop);
  // A new stream's first frame may be on its way. Or it may be lost: a
  // frame that a producer sends as its link (re)starts can reach no
  // consumer, and a producer that sends frames only when something changed
  // then sends none while the screen is still. A stream without a frame
  // asks its producer for one (PipeWire's request to process), again while
  // the wait lasts, as a request can be lost the same way.
  const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
  const auto allFramed = [&] {
    return std::all_of(s.streams.begin(), s.streams.end(),
                       [](const auto& st) { return st->image().has_value(); });
  };
  auto nextRequest = std::chrono::steady_clock::now();
  while (!s.ended && !allFramed()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Not at every wake (a buffer that brings no frame wakes it too).
    if (now >= nextRequest) {
      for (const auto& st : s.streams) {
        if (!st->image()) pw_stream_trigger_process(st->stream);
      }
      nextRequest = now + kFrameRequestEvery;
    }
    timespec until{};
    pw_thread_loop_get_time(
        s.loop, &until,
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::min(deadline, nextRequest) - now)
            .count());
    pw_thread_loop_timed_wait_full(s.loop, &until);
  }
  if (s.ended || !allFramed()) {
    const std::string why =
        s.ended ? "the ScreenCast portal's stream ended"
                : "the ScreenCast portal's stream sent no frame in time";
    unanswered_ = !s.ended;
    pw_thread_loop_unlock(s.loop);
    return fail(why);
  }
  // Each stream's place: where the portal says, else its frame's size at
  // the origin.
  std::vector<std::pair<Rect, Image>> frames;
  bool covered = false;
  for (const auto& st : s.streams) {
    const Image image = *st->image();
    const Rect place = st->place();
    covered = covered || (place.left <= area.left && place.top <= area.top &&
                          place.right() >= area.right() &&
                          place.bottom() >= area.bottom());
    frames.emplace_back(place, image);
  }
  if (!covered) {
    for (int32_t y = 0; y < area.height; ++y) {
      std::memset(pixels + static_cast<size_t>(y) * stride, 0,
                  static_cast<size_t>(area.width) * 4);
    }
  }
  bool placed = true;
  for (const auto& [place, image] : frames) {
    placed = placed && placeFrame(image, false, WL_OUTPUT_TRANSFORM_NORMAL,
                                  place, area, pixels, stride);
  }
  pw_thread_loop_unlock(s.loop);
  if (!placed)
    return fail("the ScreenCast portal's frames are in a format not read here");
  failure_.clear();
  return true;
}

bool PortalCapture::fail(std::string why) {
  // Said once for each new reason, not at every capture.
  if (why != failure_) std::fprintf(stderr, "ombrix: %s\n", why.c_str());
  failure_ = std::move(why);
  return false;
}

}  // namespace wayland
}  // namespace desktop
