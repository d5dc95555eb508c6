// A stand-in for the ScreenCast portal on a private session bus, for the
// tests of the portal capture path: it answers CreateSession, SelectSources,
// Start and OpenPipeWireRemote as org.freedesktop.portal.Desktop does, and
// shares "monitors" of its own, PipeWire video streams of a known pattern.
// Unlike the real portals it needs no compositor and no GPU.
//
//   fake_portal WIDTH HEIGHT [monitors=N] [refuse] [end-restored] [late-select]
//               [resize=MS] [square=S] [damage=none|empty|square-only]
//               [cursor] [lose-first] [silent]
//
// Each request is written to standard output as one line ("select
// persist_mode=2 restore_token=...", "start nodes=41,42"), so tests see
// what the client asked; "ready" once the name is owned. With "refuse",
// Start answers as a user who cancelled the dialog; with "end-restored",
// Start ends (code 2) a session asked to restore a token, as a portal
// whose restored sources are gone may; with "late-select", SelectSources
// takes the call but answers only after the client has stopped waiting
// (never, here). Each session Start
// shares N monitors (1 by default) of WIDTH x HEIGHT side by side, monitor
// i at (i * WIDTH, 0), as streams of its own, which end when the session
// is closed or its client leaves the bus; pixel (x, y) of monitor i is blue
// x + 50 i, green y, red x ^ y, x 255 (each modulo 256). With "resize",
// every MS milliseconds each stream switches between WIDTH x HEIGHT and
// half that, renegotiating its format as a monitor whose mode changes
// does.
//
// With "square", each monitor shows an S x S white square over the pattern
// (white is no pixel of it) and, as a compositor does, sends a frame only
// when something changed: its first frame, a move of the square (SIGUSR1:
// step k puts it at (37 k mod (W - S), 23 k mod (H - S)) of a frame W x H),
// or a mode change (SIGUSR2, as "resize" does). Each frame is whole in its
// buffer and names what changed since the frame before in its video damage
// metadata: the square's old and new places, or the whole frame after a
// format change. "damage=none" offers no damage metadata; "damage=empty"
// offers it and names no region (all of the frame may have changed);
// "damage=square-only" names the square's places alone, even in the first
// frame of a new format (a producer that leaves it to the consumer to know
// that a new format is all new). With "cursor", every 20 ms between
// frames the stream sends a buffer that brings no frame: an empty chunk
// and no damage, as a compositor does when only its cursor moved (the
// buffer's memory keeps whatever frame it held before). A consumer's
// request for a frame (PipeWire's RequestProcess) makes the next one whole.
// With "lose-first", the first frame of each new set of buffers (the
// stream's start, each mode change) reaches nobody, as a frame sent while
// the link is still starting does, and the stream takes it as sent: with
// a square, the next comes at the next change, or when asked.
// With "silent", the streams start and never send a frame, as those of a
// compositor that stopped drawing.
// Restore tokens are UUIDs, as the real portal's are, and a
// restore_token that is not one is refused as invalid arguments.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <pthread.h>
#include <spa/buffer/meta.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kPath[] = "/org/freedesktop/portal/desktop";

struct Portal;
struct Session;

struct Monitor {
  Session* session = nullptr;
  int index = 0;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  // The size it offers, and the size of the format the link settled on.
  uint32_t width = 0, height = 0;
  uint32_t frameWidth = 0, frameHeight = 0;
  // With a square: where it is, whether a frame is due, and what changed
  // since the last frame sent (frame pixels).
  int step = 0;
  bool due = false;
  std::vector<spa_region> changed;
  // With "lose-first": the next frame reaches nobody.
  bool losing = false;
};

// A screen-cast session: its D-Bus object, its client's unique name, and
// the streams Start made for it.
struct Session {
  Portal* portal = nullptr;
  std::string path, sender;
  sd_bus_slot* object = nullptr;
  std::vector<std::unique_ptr<Monitor>> monitors;
  bool restored = false;  // SelectSources named a restore token
  bool closing = false;
};

struct Portal {
  sd_bus* bus = nullptr;
  bool refuse = false, endRestored = false, lateSelect = false;
  uint32_t width = 0, height = 0;
  int monitorCount = 1;
  uint32_t resizeMs = 0;
  uint32_t square = 0;  // 0: no square, a frame every 20 ms
  bool cursor = false;  // with a square: empty buffers between frames
  bool loseFirst = false;
  bool silent = false;  // streams that never send a frame
  enum class Damage {
    kRegions,
    kNone,
    kEmpty,
    kSquareOnly
  } damage = Damage::kRegions;
  pw_thread_loop* loop = nullptr;
  pw_core* core = nullptr;
  // Guarded by the loop's lock: the timers walk them.
  std::map<std::string, std::unique_ptr<Session>> sessions;
  bool halved = false;
  int tokens = 0;
};

// The sender's part of request and session paths: ":1.5" is "1_5".
std::string senderPart(sd_bus_message* m) {
  // The + 1 skips the colon that begins a unique bus name.
  std::string s = sd_bus_message_get_sender(m) + 1;
  for (char& c : s) c = c == '.' ? '_' : c;
  return s;
}

// Whether `s` is a UUID in its text form, as the portal's restore tokens
// are: 8-4-4-4-12 hexadecimal digits.
bool isUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

// Reads an a{sv} of options, keeping the string and uint32 values asked
// for.
struct Options {
  // Options the client leaves out stay empty or 0, and are printed that way.
  std::string handleToken, sessionToken, restoreToken;
  uint32_t persistMode = 0, types = 0;
};
// The message must already be positioned at the dictionary, so handlers first read the arguments
// before it. The result is negative on failure, as in sd-bus.
int readOptions(sd_bus_message* m, Options* o) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // Entering yields 0 at the end of the array, which ends the loop, and a negative value on an
  // error.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    const std::string k = key;
    const char* text = nullptr;
    if (k == "handle_token" || k == "session_handle_token" ||
        k == "restore_token") {
      // The text points into the message, so it is copied into whichever string the key selects.
      sd_bus_message_read(m, "v", "s", &text);
      (k == "handle_token"           ? o->handleToken
       : k == "session_handle_token" ? o->sessionToken
                                     : o->restoreToken) = text;
    } else if (k == "persist_mode") {
      sd_bus_message_read(m, "v", "u", &o->persistMode);
    } else if (k == "types") {
      sd_bus_message_read(m, "v", "u", &o->types);
    } else {
      // An unwanted value still has to be consumed, because sd-bus refuses to leave a container
      // that has not been read to its end.
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  return sd_bus_message_exit_container(m);
}

// Replies with the request's path, then answers on it with `code` and the
// results `add` appends.
template <typename Add>
int respond(sd_bus_message* call, const Options& o, uint32_t code, Add add) {
  // The client can work this path out before it calls, and so subscribe in time: sender ":1.5"
  // with handle_token "t1" gives /org/freedesktop/portal/desktop/request/1_5/t1.
  const std::string path =
      std::string(kPath) + "/request/" + senderPart(call) + "/" + o.handleToken;
  // The reply goes out before the signal, and the bus keeps that order, so the caller knows its
  // request path when the response arrives.
  sd_bus_reply_method_return(call, "o", path.c_str());
  sd_bus* bus = sd_bus_message_get_bus(call);
  sd_bus_message* signal = nullptr;
  sd_bus_message_new_signal(bus, &signal, path.c_str(),
                            "org.freedesktop.portal.Request", "Response");
  sd_bus_message_set_destination(signal, sd_bus_message_get_sender(call));
  sd_bus_message_append(signal, "u", code);
  sd_bus_message_open_container(signal, 'a', "{sv}");
  // The callback runs inside the open a{sv} and must leave it balanced. One that appends nothing
  // yields an empty result dictionary.
  add(signal);
  sd_bus_message_close_container(signal);
  sd_bus_send(bus, signal, nullptr);
  sd_bus_message_unref(signal);
  // A positive result tells sd-bus that the call is handled, the reply having been sent above.
  return 1;
}

// The format a monitor offers: BGRx of its present size.
const spa_pod* formatOf(spa_pod_builder* b, uint32_t width, uint32_t height) {
  spa_rectangle size{width, height};
  spa_fraction rate{50, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_Fraction(&rate)));
}

// The square's place at the monitor's step, in a frame of its present size.
spa_region squareOf(const Monitor& m) {
  const uint32_t side = m.session->portal->square;
  const uint32_t spanX = m.frameWidth > side ? m.frameWidth - side : 1;
  const uint32_t spanY = m.frameHeight > side ? m.frameHeight - side : 1;
  return {{static_cast<int32_t>(37u * m.step % spanX),
           static_cast<int32_t>(23u * m.step % spanY)},
          {side, side}};
}

bool inside(const spa_region& r, uint32_t x, uint32_t y) {
  return static_cast<int64_t>(x) >= r.position.x &&
         static_cast<int64_t>(y) >= r.position.y &&
         x < r.position.x + r.size.width && y < r.position.y + r.size.height;
}

// Names in the buffer's damage metadata, if it has any, what changed since
// the frame before: every region while they fit with the end mark, else
// their bounds.
void writeDamage(const Monitor& m, spa_buffer* b) {
  spa_meta* meta = spa_buffer_find_meta(b, SPA_META_VideoDamage);
  if (meta == nullptr) return;
  auto* regions = static_cast<spa_meta_region*>(meta->data);
  const size_t room = meta->size / sizeof(spa_meta_region);
  if (room == 0) return;
  size_t n = 0;
  const Portal::Damage kind = m.session->portal->damage;
  if (kind == Portal::Damage::kRegions || kind == Portal::Damage::kSquareOnly) {
    if (m.changed.size() < room) {
      for (const spa_region& r : m.changed) regions[n++].region = r;
    } else {
      int64_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
      for (const spa_region& r : m.changed) {
        x0 = std::min<int64_t>(x0, r.position.x);
        y0 = std::min<int64_t>(y0, r.position.y);
        x1 = std::max<int64_t>(x1, r.position.x + int64_t{r.size.width});
        y1 = std::max<int64_t>(y1, r.position.y + int64_t{r.size.height});
      }
      regions[n++].region = {
          {static_cast<int32_t>(x0), static_cast<int32_t>(y0)},
          {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)}};
    }
  }
  if (n < room) regions[n].region = {};
}

// Fills each buffer the stream hands out with the pattern (and the square),
// at the size the link settled on.
void onProcess(void* data) {
  auto* monitor = static_cast<Monitor*>(data);
  if (monitor->session->portal->silent) return;
  const bool square = monitor->session->portal->square > 0;
  const bool cursor = monitor->session->portal->cursor;
  if (square && !monitor->due && !cursor) return;
  if (monitor->losing && monitor->due) {
    // Sent as the link (re)started, before the consumer ran: gone.
    monitor->losing = false;
    monitor->due = false;
    monitor->changed.clear();
    return;
  }
  pw_buffer* b = pw_stream_dequeue_buffer(monitor->stream);
  if (b == nullptr) return;
  spa_data& d = b->buffer->datas[0];
  if (square && !monitor->due) {
    // Only the cursor moved: metadata alone.
    d.chunk->offset = 0;
    d.chunk->size = 0;
    if (spa_meta* meta = spa_buffer_find_meta(b->buffer, SPA_META_VideoDamage);
        meta != nullptr && meta->size >= sizeof(spa_meta_region)) {
      static_cast<spa_meta_region*>(meta->data)->region = {};
    }
    pw_stream_queue_buffer(monitor->stream, b);
    return;
  }
  const uint32_t width = monitor->frameWidth, height = monitor->frameHeight;
  const uint32_t stride = width * 4;
  if (d.data != nullptr && width > 0 && d.maxsize >= stride * height) {
    const spa_region white =
        square ? squareOf(*monitor) : spa_region{{0, 0}, {0, 0}};
    auto* px = static_cast<uint8_t*>(d.data);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x, px += 4) {
        if (inside(white, x, y)) {
          px[0] = px[1] = px[2] = px[3] = 255;
          continue;
        }
        px[0] = static_cast<uint8_t>(x + 50 * monitor->index);
        px[1] = static_cast<uint8_t>(y);
        px[2] = static_cast<uint8_t>(x ^ y);
        px[3] = 255;
      }
    }
    d.chunk->offset = 0;
    d.chunk->size = stride * height;
    d.chunk->stride = static_cast<int32_t>(stride);
    writeDamage(*monitor, b->buffer);
    monitor->changed.clear();
    monitor->due = false;
  }
  pw_stream_queue_buffer(monitor->stream, b);
}

// A frame is due that shows all of the monitor anew: it names all of the
// frame changed (with "damage=square-only", the square alone).
void markAllChanged(Monitor* monitor) {
  if (monitor->session->portal->damage == Portal::Damage::kSquareOnly) {
    monitor->changed.assign({squareOf(*monitor)});
  } else {
    monitor->changed.assign(
        {{{0, 0}, {monitor->frameWidth, monitor->frameHeight}}});
  }
  monitor->due = true;
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* monitor = static_cast<Monitor*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  spa_video_info_raw raw{};
  if (spa_format_video_raw_parse(param, &raw) < 0) return;
  monitor->frameWidth = raw.size.width;
  monitor->frameHeight = raw.size.height;
  // A new format: the first frame of it is all new.
  markAllChanged(monitor);
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const int stride = static_cast<int>(raw.size.width * 4);
  const spa_pod* params[3];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
      SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
      SPA_POD_Int(stride * static_cast<int>(raw.size.height)),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemPtr)));
  uint32_t count = 1;
  if (monitor->session->portal->square > 0 &&
      monitor->session->portal->damage != Portal::Damage::kNone) {
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 4,
                                 sizeof(spa_meta_region),
                                 sizeof(spa_meta_region) * 16)));
  }
  pw_stream_update_params(monitor->stream, params, count);
}

// A stream that starts (or starts again) streaming gets a whole frame: one
// sent before its link was ready reached nobody. (So may this one: the
// consumer's side of the link can start after this side.)
void onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                    const char*) {
  auto* monitor = static_cast<Monitor*>(data);
  // With "lose-first" it takes that frame as sent.
  if (state == PW_STREAM_STATE_STREAMING &&
      !monitor->session->portal->loseFirst) {
    markAllChanged(monitor);
  }
}

// New buffers (the link renegotiated them) hold nothing yet: the next frame
// is drawn whole into one, and the frame sent into the old ones may have
// been let go unread.
void onAddBuffer(void* data, pw_buffer*) {
  auto* monitor = static_cast<Monitor*>(data);
  markAllChanged(monitor);
  monitor->losing = monitor->session->portal->loseFirst;
}

// A consumer that holds no frame asks for one: the next is whole.
void onCommand(void* data, const spa_command* command) {
  if (SPA_NODE_COMMAND_ID(command) == SPA_NODE_COMMAND_RequestProcess) {
    markAllChanged(static_cast<Monitor*>(data));
  }
}

const pw_stream_events kEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = onStateChanged;
  e.add_buffer = onAddBuffer;
  e.param_changed = onParamChanged;
  e.process = onProcess;
  e.command = onCommand;
  return e;
}();

// The streams drive themselves: a frame every 20 ms (with a square, one
// that is due).
void onFrameTimer(void* data, uint64_t) {
  auto* p = static_cast<Portal*>(data);
  for (const auto& [path, session] : p->sessions) {
    for (const auto& monitor : session->monitors) {
      if (p->square == 0 || monitor->due || p->cursor) {
        pw_stream_trigger_process(monitor->stream);
      }
    }
  }
}

// SIGUSR1: each monitor's square takes its next step.
void onStep(void* data, int) {
  auto* p = static_cast<Portal*>(data);
  for (const auto& [path, session] : p->sessions) {
    for (const auto& monitor : session->monitors) {
      monitor->changed.push_back(squareOf(*monitor));
      ++monitor->step;
      monitor->changed.push_back(squareOf(*monitor));
      monitor->due = true;
    }
  }
}

// A mode change on every monitor: the size each offers flips between the
// full and the half one.
void changeModes(Portal* p) {
  p->halved = !p->halved;
  for (const auto& [path, session] : p->sessions) {
    for (const auto& monitor : session->monitors) {
      monitor->width = p->halved ? p->width / 2 : p->width;
      monitor->height = p->halved ? p->height / 2 : p->height;
      uint8_t buffer[512];
      spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
      const spa_pod* params[1] = {
          formatOf(&b, monitor->width, monitor->height)};
      pw_stream_update_params(monitor->stream, params, 1);
    }
  }
}

void onResizeTimer(void* data, uint64_t) {
  changeModes(static_cast<Portal*>(data));
}

void onModeSignal(void* data, int) { changeModes(static_cast<Portal*>(data)); }

// Makes the session's streams; call with the loop locked.
void shareMonitors(Session* session) {
  Portal* p = session->portal;
  for (int i = 0; i < p->monitorCount; ++i) {
    auto monitor = std::make_unique<Monitor>();
    monitor->session = session;
    monitor->index = i;
    monitor->width = p->halved ? p->width / 2 : p->width;
    monitor->height = p->halved ? p->height / 2 : p->height;
    monitor->stream = pw_stream_new(
        p->core, "fake-monitor",
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE,
                          "Video", PW_KEY_MEDIA_CATEGORY, "Capture", nullptr));
    pw_stream_add_listener(monitor->stream, &monitor->listener, &kEvents,
                           monitor.get());
    uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {formatOf(&b, monitor->width, monitor->height)};
    pw_stream_connect(monitor->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER |
                                                   PW_STREAM_FLAG_MAP_BUFFERS),
                      params, 1);
    session->monitors.push_back(std::move(monitor));
  }
}

// The node ids of the session's streams, once the server has given them
// (within 5 s); empty if it has not.
std::vector<uint32_t> nodesOf(Portal* p, Session* session) {
  for (int i = 0; i < 500; ++i) {
    std::vector<uint32_t> nodes;
    pw_thread_loop_lock(p->loop);
    for (const auto& monitor : session->monitors) {
      const uint32_t node = pw_stream_get_node_id(monitor->stream);
      if (node != SPA_ID_INVALID) nodes.push_back(node);
    }
    pw_thread_loop_unlock(p->loop);
    if (nodes.size() == session->monitors.size()) return nodes;
    usleep(10000);
  }
  return {};
}

// Ends the sessions marked closing: their streams, then their objects.
void reapSessions(Portal* p) {
  pw_thread_loop_lock(p->loop);
  for (auto it = p->sessions.begin(); it != p->sessions.end();) {
    Session& s = *it->second;
    if (!s.closing) {
      ++it;
      continue;
    }
    for (const auto& monitor : s.monitors) pw_stream_destroy(monitor->stream);
    sd_bus_slot_unref(s.object);
    it = p->sessions.erase(it);
  }
  pw_thread_loop_unlock(p->loop);
}

Session* sessionAt(Portal* p, const char* path) {
  const auto it = p->sessions.find(path != nullptr ? path : "");
  return it != p->sessions.end() && !it->second->closing ? it->second.get()
                                                         : nullptr;
}

int closeSession(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* session = static_cast<Session*>(data);
  std::printf("close\n");
  // Ended once the call has been answered: its object is this handler's.
  session->closing = true;
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kSession[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", closeSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

int createSession(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* p = static_cast<Portal*>(data);
  Options o;
  readOptions(m, &o);
  std::printf("create session_handle_token=%s\n", o.sessionToken.c_str());
  auto session = std::make_unique<Session>();
  session->portal = p;
  session->sender = sd_bus_message_get_sender(m);
  session->path =
      std::string(kPath) + "/session/" + senderPart(m) + "/" + o.sessionToken;
  sd_bus_add_object_vtable(p->bus, &session->object, session->path.c_str(),
                           "org.freedesktop.portal.Session", kSession,
                           session.get());
  const std::string path = session->path;
  pw_thread_loop_lock(p->loop);
  p->sessions[path] = std::move(session);
  pw_thread_loop_unlock(p->loop);
  return respond(m, o, 0, [&](sd_bus_message* s) {
    sd_bus_message_append(s, "{sv}", "session_handle", "s", path.c_str());
  });
}

int selectSources(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto* p = static_cast<Portal*>(data);
  const char* path = nullptr;
  sd_bus_message_read(m, "o", &path);
  Options o;
  readOptions(m, &o);
  const bool valid = o.restoreToken.empty() || isUuid(o.restoreToken);
  std::printf("select types=%u persist_mode=%u restore_token=%s%s\n", o.types,
              o.persistMode, o.restoreToken.c_str(), valid ? "" : " invalid");
  if (!valid) {
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS,
                            "restore_token is not a UUID");
  }
  if (Session* session = sessionAt(p, path)) {
    session->restored = !o.restoreToken.empty();
  }
  if (p->lateSelect) {
    const std::string request =
        std::string(kPath) + "/request/" + senderPart(m) + "/" + o.handleToken;
    return sd_bus_reply_method_return(m, "o", request.c_str());
  }
  return respond(m, o, 0, [](sd_bus_message*) {});
}

int start(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto* p = static_cast<Portal*>(data);
  const char* path = nullptr;
  const char* parent = nullptr;
  sd_bus_message_read(m, "os", &path, &parent);
  Options o;
  readOptions(m, &o);
  Session* session = sessionAt(p, path);
  if (session == nullptr) {
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no session");
  }
  if (p->refuse) {
    std::printf("start refused\n");
    return respond(m, o, 1, [](sd_bus_message*) {});
  }
  if (p->endRestored && session->restored) {
    std::printf("start ended\n");
    return respond(m, o, 2, [](sd_bus_message*) {});
  }
  pw_thread_loop_lock(p->loop);
  if (session->monitors.empty()) shareMonitors(session);
  pw_thread_loop_unlock(p->loop);
  const std::vector<uint32_t> nodes = nodesOf(p, session);
  std::string list;
  for (uint32_t node : nodes) {
    list += (list.empty() ? "" : ",") + std::to_string(node);
  }
  std::printf("start nodes=%s\n", list.c_str());
  if (nodes.empty()) return respond(m, o, 2, [](sd_bus_message*) {});
  char token[40];
  std::snprintf(token, sizeof token, "00000000-0000-4000-8000-%012d",
                ++p->tokens);
  return respond(m, o, 0, [&](sd_bus_message* s) {
    sd_bus_message_open_container(s, 'e', "sv");
    sd_bus_message_append(s, "s", "streams");
    sd_bus_message_open_container(s, 'v', "a(ua{sv})");
    sd_bus_message_open_container(s, 'a', "(ua{sv})");
    for (size_t i = 0; i < nodes.size(); ++i) {
      sd_bus_message_open_container(s, 'r', "ua{sv}");
      sd_bus_message_append(s, "u", nodes[i]);
      sd_bus_message_open_container(s, 'a', "{sv}");
      sd_bus_message_append(s, "{sv}", "position", "(ii)",
                            static_cast<int>(i * p->width), 0);
      sd_bus_message_append(s, "{sv}", "size", "(ii)", p->width, p->height);
      sd_bus_message_append(s, "{sv}", "source_type", "u", 1u);
      sd_bus_message_close_container(s);
      sd_bus_message_close_container(s);
    }
    sd_bus_message_close_container(s);
    sd_bus_message_close_container(s);
    sd_bus_message_close_container(s);
    sd_bus_message_append(s, "{sv}", "restore_token", "s", token);
  });
}

// Hands the client a connected socket to the PipeWire daemon, opened here on its behalf, as its
// way to reach the nodes that start listed.
int openRemote(sd_bus_message* m, void*, sd_bus_error* error) {
  std::printf("open-remote\n");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/pipewire-0",
                runtime != nullptr ? runtime : "");
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    // Setting the error also returns a negative errno, which makes sd-bus send it as the reply to
    // the call.
    return sd_bus_error_set(error, "org.freedesktop.portal.Error.Failed",
                            "no PipeWire");
  }
  const int r = sd_bus_reply_method_return(m, "h", fd);
  // The message carries its own duplicate of the descriptor, so this one is closed whether or not
  // the reply succeeded.
  close(fd);
  return r;
}

// A client that leaves the bus ends its sessions, as the real portal does.
int onNameOwnerChanged(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* p = static_cast<Portal*>(data);
  const char *name = nullptr, *before = nullptr, *after = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
  if (after == nullptr || *after != '\0') return 0;
  for (const auto& [path, session] : p->sessions) {
    if (session->sender == name) session->closing = true;
  }
  return 0;
}

// One getter serves both properties: "version" reads 4, and AvailableSourceTypes reads 1, the bit
// for monitors.
int version(sd_bus*, const char*, const char*, const char* property,
            sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "u",
                               std::strcmp(property, "version") == 0 ? 4u : 1u);
}

// sd-bus checks a call's signature against this table before calling the handler, so the types
// here must match what each handler reads.
const sd_bus_vtable kScreenCast[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateSession", "a{sv}", "o", createSession,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SelectSources", "oa{sv}", "o", selectSources,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Start", "osa{sv}", "o", start, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenPipeWireRemote", "oa{sv}", "h", openRemote,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("version", "u", version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AvailableSourceTypes", "u", version, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

void everyMs(Portal* p, uint32_t ms, spa_source_timer_func_t tick) {
  pw_loop* loop = pw_thread_loop_get_loop(p->loop);
  spa_source* timer = pw_loop_add_timer(loop, tick, p);
  timespec every{static_cast<time_t>(ms / 1000),
                 static_cast<long>(ms % 1000) * 1'000'000};
  pw_loop_update_timer(loop, timer, &every, &every, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: fake_portal WIDTH HEIGHT [monitors=N] [refuse] [end-restored] "
        "[late-select] "
        "[resize=MS] [square=S] [damage=none|empty|square-only] [cursor] "
        "[lose-first] [silent]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Portal p;
  p.width = static_cast<uint32_t>(std::atoi(argv[1]));
  p.height = static_cast<uint32_t>(std::atoi(argv[2]));
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "refuse") == 0) p.refuse = true;
    if (std::strcmp(argv[i], "end-restored") == 0) p.endRestored = true;
    if (std::strcmp(argv[i], "late-select") == 0) p.lateSelect = true;
    if (std::strncmp(argv[i], "monitors=", 9) == 0) {
      p.monitorCount = std::atoi(argv[i] + 9);
    }
    if (std::strncmp(argv[i], "resize=", 7) == 0) {
      p.resizeMs = static_cast<uint32_t>(std::atoi(argv[i] + 7));
    }
    if (std::strncmp(argv[i], "square=", 7) == 0) {
      p.square = static_cast<uint32_t>(std::atoi(argv[i] + 7));
    }
    if (std::strcmp(argv[i], "damage=none") == 0)
      p.damage = Portal::Damage::kNone;
    if (std::strcmp(argv[i], "damage=empty") == 0)
      p.damage = Portal::Damage::kEmpty;
    if (std::strcmp(argv[i], "cursor") == 0) p.cursor = true;
    if (std::strcmp(argv[i], "lose-first") == 0) p.loseFirst = true;
    if (std::strcmp(argv[i], "silent") == 0) p.silent = true;
    if (std::strcmp(argv[i], "damage=square-only") == 0)
      p.damage = Portal::Damage::kSquareOnly;
  }
  // The loop takes the step and mode signals; blocked here first, so that
  // no other thread takes them to their default (the end of the process).
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  pw_init(&argc, &argv);
  p.loop = pw_thread_loop_new("fake-portal", nullptr);
  pw_context* context =
      pw_context_new(pw_thread_loop_get_loop(p.loop), nullptr, 0);
  pw_thread_loop_start(p.loop);
  pw_thread_loop_lock(p.loop);
  p.core = pw_context_connect(context, nullptr, 0);
  if (p.core == nullptr) {
    pw_thread_loop_unlock(p.loop);
    std::fprintf(stderr, "fake_portal: cannot connect to PipeWire\n");
    return 1;
  }
  everyMs(&p, 20, onFrameTimer);
  pw_loop_add_signal(pw_thread_loop_get_loop(p.loop), SIGUSR1, onStep, &p);
  pw_loop_add_signal(pw_thread_loop_get_loop(p.loop), SIGUSR2, onModeSignal,
                     &p);
  if (p.resizeMs > 0) everyMs(&p, p.resizeMs, onResizeTimer);
  pw_thread_loop_unlock(p.loop);

  if (sd_bus_open_user(&p.bus) < 0 ||
      sd_bus_add_object_vtable(p.bus, nullptr, kPath,
                               "org.freedesktop.portal.ScreenCast", kScreenCast,
                               &p) < 0 ||
      sd_bus_match_signal(p.bus, nullptr, "org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameOwnerChanged", onNameOwnerChanged, &p) < 0 ||
      sd_bus_request_name(p.bus, "org.freedesktop.portal.Desktop", 0) < 0) {
    std::fprintf(stderr, "fake_portal: cannot serve on the session bus\n");
    return 1;
  }
  std::printf("ready\n");
  for (;;) {
    const int r = sd_bus_process(p.bus, nullptr);
    if (r < 0) return 1;
    reapSessions(&p);
    if (r == 0) sd_bus_wait(p.bus, UINT64_MAX);
  }
}
