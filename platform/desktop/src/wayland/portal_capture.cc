#include "portal_capture.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "screencopy.h"

namespace desktop {
namespace wayland {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
// How long the portal has for a request, and the user for its dialog.
constexpr uint64_t kCallUsec = 5'000'000;
constexpr auto kDialogWait = std::chrono::seconds(120);
// How long the first frame of a new stream may take.
constexpr auto kFrameWait = std::chrono::seconds(5);

struct BusDeleter {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

Bus openBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  sd_bus_set_method_call_timeout(bus, kCallUsec);
  return Bus(bus);
}

// Where the portal's restore token is kept: $XDG_STATE_HOME/ombrix, else
// ~/.local/state/ombrix.
std::string tokenPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string dir;
  if (state != nullptr && *state == '/') {
    dir = state;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    dir = std::string(home) + "/.local/state";
  }
  return dir + "/ombrix/screencast-restore-token";
}

std::string readToken() {
  const std::string path = tokenPath();
  std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
  if (f == nullptr) return {};
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  std::string token = read ? line : "";
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
    token.pop_back();
  }
  return token;
}

// Makes each missing directory of `path`'s parent, readable by the user
// alone.
void makeParents(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos;
       at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0700);
  }
}

void writeToken(const std::string& token) {
  const std::string path = tokenPath();
  if (path.empty() || token.empty()) return;
  makeParents(path);
  // Written beside and renamed over, so a reader never sees half a token.
  const std::string temporary = path + ".new";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = token + "\n";
  const bool written = ::write(fd, line.data(), line.size()) ==
                       static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
  }
}

// One request to the portal: its answer comes as a Response signal on a
// request object whose path the caller names in advance by a token.
class Request {
 public:
  Request(sd_bus* bus, const std::string& token) : bus_(bus) {
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus, &unique);
    std::string sender = unique != nullptr ? unique + 1 : "";
    std::replace(sender.begin(), sender.end(), '.', '_');
    path_ = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    sd_bus_match_signal(bus, &slot_, kPortal, path_.c_str(), kRequest,
                        "Response", &Request::onResponse, this);
  }
  ~Request() { sd_bus_slot_unref(slot_); }

  // Waits for the response for at most `wait`. Its code: 0 granted, 1 the
  // user refused, 2 otherwise ended; -1 when no answer came.
  int wait(std::chrono::steady_clock::duration wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!answered_) {
      const int processed = sd_bus_process(bus_, nullptr);
      if (processed < 0) return -1;
      if (processed > 0) continue;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      if (sd_bus_wait(bus_, static_cast<uint64_t>(left.count())) < 0) {
        return -1;
      }
    }
    return code_;
  }
  sd_bus_message* results() const { return results_.get(); }

 private:
  static int onResponse(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* r = static_cast<Request*>(data);
    uint32_t code = 2;
    if (sd_bus_message_read(m, "u", &code) < 0) code = 2;
    r->code_ = static_cast<int>(code);
    r->results_.reset(sd_bus_message_ref(m));
    r->answered_ = true;
    return 0;
  }

  sd_bus* bus_;
  sd_bus_slot* slot_ = nullptr;
  std::string path_;
  bool answered_ = false;
  int code_ = -1;
  Message results_;
};

// A stream as Start lists it: its PipeWire node and its place.
struct StreamInfo {
  uint32_t node = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// Reads Start's results (a{sv} after the response code): the streams and
// the restore token.
bool readStartResults(sd_bus_message* m, std::vector<StreamInfo>* streams,
                      std::string* token) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    const std::string k = key != nullptr ? key : "";
    if (k == "restore_token") {
      const char* t = nullptr;
      if (sd_bus_message_read(m, "v", "s", &t) >= 0 && t != nullptr) *token = t;
    } else if (k == "streams") {
      sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
      sd_bus_message_enter_container(m, 'a', "(ua{sv})");
      while (sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
        StreamInfo s;
        sd_bus_message_read(m, "u", &s.node);
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
          const char* name = nullptr;
          sd_bus_message_read(m, "s", &name);
          const std::string n = name != nullptr ? name : "";
          if (n == "position") {
            sd_bus_message_read(m, "v", "(ii)", &s.x, &s.y);
          } else if (n == "size") {
            sd_bus_message_read(m, "v", "(ii)", &s.width, &s.height);
          } else {
            sd_bus_message_skip(m, "v");
          }
          sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
        streams->push_back(s);
      }
      sd_bus_message_exit_container(m);
      sd_bus_message_exit_container(m);
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return true;
}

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
// that frame once, straight into the caller's memory. Everything here is
// guarded by the thread loop's lock, which PipeWire holds over its
// callbacks.
struct PortalCapture::Session {
  struct Stream {
    Session* session = nullptr;
    StreamInfo info;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    uint32_t format = UINT32_MAX;  // wl_shm format of the frames
    uint32_t width = 0, height = 0;
    pw_buffer* held = nullptr;  // the latest frame, not yet given back
    // The held frame as an image; nullopt while there is none that can be
    // read.
    std::optional<Image> image() const;
  };

  Bus bus;
  std::string sessionHandle;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  std::vector<std::unique_ptr<Stream>> streams;
  bool ended = false;

  ~Session();
  static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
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
  if (bus && !sessionHandle.empty()) {
    sd_bus_call_method(bus.get(), kPortal, sessionHandle.c_str(),
                       "org.freedesktop.portal.Session", "Close", nullptr,
                       nullptr, "");
  }
}

void PortalCapture::Session::onParamChanged(void* data, uint32_t id,
                                            const spa_pod* param) {
  auto* s = static_cast<Stream*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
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
  // Frames in memory this process can read: no dmabufs.
  uint8_t buffer[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
      SPA_PARAM_BUFFERS_dataType,
      SPA_POD_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  pw_stream_update_params(s->stream, params, 1);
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

void PortalCapture::Session::onProcess(void* data) {
  auto* s = static_cast<Stream*>(data);
  // Only the newest queued frame matters; the others go straight back.
  while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
    if (s->held != nullptr) pw_stream_queue_buffer(s->stream, s->held);
    s->held = b;
  }
  pw_thread_loop_signal(s->session->loop, false);
}

void PortalCapture::Session::onStateChanged(void* data, pw_stream_state,
                                            pw_stream_state state,
                                            const char*) {
  auto* s = static_cast<Stream*>(data);
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
    s->session->ended = true;
    pw_thread_loop_signal(s->session->loop, false);
  }
}

void PortalCapture::Session::onCoreError(void* data, uint32_t id, int, int,
                                         const char*) {
  auto* session = static_cast<Session*>(data);
  if (id == PW_ID_CORE) {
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
  e.process = PortalCapture::Session::onProcess;
  return e;
}();

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = PortalCapture::Session::onCoreError;
  return e;
}();

std::string nextToken() {
  static std::atomic<unsigned> count{0};
  return "ombrix" + std::to_string(getpid()) + "_" + std::to_string(++count);
}

// Calls the ScreenCast method `method`, whose answer comes as a Response:
// `addArgs(message, handleToken)` appends its arguments, the options
// holding the handle token. Returns the response code as Request::wait
// does, with the request kept in *request for its results.
template <typename AddArgs>
int portalCall(sd_bus* bus, const char* method, AddArgs addArgs,
               std::chrono::steady_clock::duration wait,
               std::unique_ptr<Request>* request) {
  const std::string token = nextToken();
  // Watched before the call: the response may come before its reply.
  *request = std::make_unique<Request>(bus, token);
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kPortal, kPortalPath,
                                     kScreenCast, method) < 0) {
    return -1;
  }
  Message call(raw);
  if (addArgs(call.get(), token) < 0) return -1;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call(bus, call.get(), kCallUsec, nullptr, &reply) < 0) return -1;
  sd_bus_message_unref(reply);
  return (*request)->wait(wait);
}

// Opens an a{sv} of options holding the handle token.
int openOptions(sd_bus_message* m, const std::string& token) {
  const int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  return sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str());
}

// Reads the session handle from CreateSession's results.
std::string sessionHandleOf(sd_bus_message* m) {
  std::string handle;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return handle;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    const char* value = nullptr;
    if (key != nullptr && std::strcmp(key, "session_handle") == 0 &&
        sd_bus_message_read(m, "v", "s", &value) >= 0 && value != nullptr) {
      handle = value;
    } else if (value == nullptr) {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  return handle;
}

std::string refusal(const char* step, int code) {
  if (code == 1) {
    return "the screen-sharing request was refused (the user cancelled the "
           "portal's dialog)";
  }
  if (code == -1) {
    return std::string("the ScreenCast portal did not answer its ") + step +
           " request";
  }
  return std::string("the ScreenCast portal ended its ") + step + " request";
}

// Connects one PipeWire stream to `info`'s node; call with the loop locked.
bool connectStream(PortalCapture::Session& session, const StreamInfo& info) {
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

// Opens a screen-cast session: the portal's requests (the user may be
// asked here), then a PipeWire stream per monitor. Null, with *why set,
// when it cannot be had.
std::unique_ptr<PortalCapture::Session> openSession(std::string* why,
                                                    bool* refused) {
  auto session = std::make_unique<PortalCapture::Session>();
  session->bus = openBus();
  if (!session->bus) {
    *why = "the ScreenCast portal cannot be reached: no session bus";
    return nullptr;
  }
  sd_bus* bus = session->bus.get();
  if (!portalAvailable()) {
    *why = "no ScreenCast portal on the session bus";
    return nullptr;
  }
  std::unique_ptr<Request> request;
  const std::string sessionToken = nextToken();
  int code = portalCall(
      bus, "CreateSession",
      [&](sd_bus_message* m, const std::string& token) {
        int r = openOptions(m, token);
        if (r >= 0) {
          r = sd_bus_message_append(m, "{sv}", "session_handle_token", "s",
                                    sessionToken.c_str());
        }
        return r >= 0 ? sd_bus_message_close_container(m) : r;
      },
      std::chrono::microseconds(kCallUsec), &request);
  if (code != 0) {
    *why = refusal("CreateSession", code);
    return nullptr;
  }
  session->sessionHandle = sessionHandleOf(request->results());
  if (session->sessionHandle.empty()) {
    *why = "the ScreenCast portal gave no session";
    return nullptr;
  }
  const char* handle = session->sessionHandle.c_str();

  const std::string restore = readToken();
  code = portalCall(
      bus, "SelectSources",
      [&](sd_bus_message* m, const std::string& token) {
        int r = sd_bus_message_append(m, "o", handle);
        if (r >= 0) r = openOptions(m, token);
        // Monitors, every one the user picks, the permission kept until
        // revoked.
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", "types", "u", 1u);
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", "multiple", "b", 1);
        if (r >= 0) {
          r = sd_bus_message_append(m, "{sv}", "persist_mode", "u", 2u);
        }
        if (r >= 0 && !restore.empty()) {
          r = sd_bus_message_append(m, "{sv}", "restore_token", "s",
                                    restore.c_str());
        }
        return r >= 0 ? sd_bus_message_close_container(m) : r;
      },
      std::chrono::microseconds(kCallUsec), &request);
  if (code != 0) {
    *why = refusal("SelectSources", code);
    *refused = code == 1;
    return nullptr;
  }

  code = portalCall(
      bus, "Start",
      [&](sd_bus_message* m, const std::string& token) {
        int r = sd_bus_message_append(m, "os", handle, "");
        if (r >= 0) r = openOptions(m, token);
        return r >= 0 ? sd_bus_message_close_container(m) : r;
      },
      kDialogWait, &request);
  if (code != 0) {
    *why = refusal("Start", code);
    *refused = code == 1;
    return nullptr;
  }
  std::vector<StreamInfo> infos;
  std::string token;
  if (!readStartResults(request->results(), &infos, &token) || infos.empty()) {
    *why = "the ScreenCast portal shared no monitor";
    return nullptr;
  }
  writeToken(token);

  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int fd = -1;
  if (sd_bus_call_method(bus, kPortal, kPortalPath, kScreenCast,
                         "OpenPipeWireRemote", &error, &reply, "oa{sv}", handle,
                         0) < 0 ||
      sd_bus_message_read(reply, "h", &fd) < 0 ||
      (fd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) {
    *why = std::string("the ScreenCast portal gave no PipeWire connection") +
           (error.message != nullptr ? std::string(": ") + error.message : "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return nullptr;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);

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
    for (const StreamInfo& info : infos) {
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

bool portalAvailable() {
  Bus bus = openBus();
  if (!bus) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Reading its version starts the portal if D-Bus can, and fails where no
  // backend provides screen casts.
  const int r = sd_bus_call_method(
      bus.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      &error, &reply, "ss", kScreenCast, "version");
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return r >= 0;
}

PortalCapture::PortalCapture() = default;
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
  if (!session_) {
    std::string why;
    session_ = openSession(&why, &refused_);
    if (!session_) {
      // Said once for each new reason, not at every capture.
      if (why != reported_) {
        std::fprintf(stderr, "ombrix: %s\n", why.c_str());
        reported_ = why;
      }
      return false;
    }
    reported_.clear();
  }
  Session& s = *session_;
  pw_thread_loop_lock(s.loop);
  // A new stream's first frame may be on its way.
  timespec deadline{};
  pw_thread_loop_get_time(
      s.loop, &deadline,
      std::chrono::duration_cast<std::chrono::nanoseconds>(kFrameWait).count());
  const auto allFramed = [&] {
    return std::all_of(s.streams.begin(), s.streams.end(),
                       [](const auto& st) { return st->image().has_value(); });
  };
  while (!s.ended && !allFramed()) {
    if (pw_thread_loop_timed_wait_full(s.loop, &deadline) != 0) break;
  }
  if (s.ended || !allFramed()) {
    const std::string why =
        s.ended ? "the ScreenCast portal's stream ended"
                : "the ScreenCast portal's stream sent no frame in time";
    pw_thread_loop_unlock(s.loop);
    if (why != reported_) {
      std::fprintf(stderr, "ombrix: %s\n", why.c_str());
      reported_ = why;
    }
    return false;
  }
  // Each stream's place: where the portal says, else its frame's size at
  // the origin.
  std::vector<std::pair<Rect, Image>> frames;
  bool covered = false;
  for (const auto& st : s.streams) {
    const Image image = *st->image();
    const Rect place{
        st->info.x, st->info.y,
        st->info.width > 0 ? st->info.width : static_cast<int32_t>(image.width),
        st->info.height > 0 ? st->info.height
                            : static_cast<int32_t>(image.height)};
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
  return placed;
}

}  // namespace wayland
}  // namespace desktop
