// A stand-in for the ScreenCast portal on a private session bus, for the
// tests of the portal capture path: it answers CreateSession, SelectSources,
// Start and OpenPipeWireRemote as org.freedesktop.portal.Desktop does, and
// shares one "monitor" of its own, a PipeWire video stream of a known
// pattern. Unlike the real portals it needs no compositor and no GPU.
//
//   fake_portal WIDTH HEIGHT [monitors=N] [refuse]
//
// Each request is written to standard output as one line ("select
// persist_mode=2 restore_token=..."), so tests see what the client asked;
// "ready" once the name is owned and the streams exist. With "refuse", Start
// answers as a user who cancelled the dialog. It shares N monitors (1 by
// default) of WIDTH x HEIGHT side by side, monitor i at (i * WIDTH, 0);
// pixel (x, y) of monitor i is blue x + 50 i, green y, red x ^ y, x 255
// (each modulo 256).
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kPath[] = "/org/freedesktop/portal/desktop";

struct Portal;

// One shared stream. PipeWire keeps the addresses of both this object and its hook once the
// listener is added, so a Monitor must not move; Portal therefore holds them by unique_ptr.
struct Monitor {
  Portal* portal = nullptr;
  int index = 0;
  pw_stream* stream = nullptr;
  spa_hook listener{};
};

// State shared by two threads: the main one, which answers the bus, and PipeWire's loop thread,
// which runs the stream and timer callbacks. The size and refuse are set before the loop starts,
// streams are used from the main thread under the loop's lock, and tokens belongs to the bus side
// alone.
struct Portal {
  sd_bus* bus = nullptr;
  bool refuse = false;
  uint32_t width = 0, height = 0;
  pw_thread_loop* loop = nullptr;
  std::vector<std::unique_ptr<Monitor>> monitors;
  spa_source* timer = nullptr;
  int tokens = 0;
};

// The sender's part of request and session paths: ":1.5" is "1_5".
std::string senderPart(sd_bus_message* m) {
  // The + 1 skips the colon that begins a unique bus name.
  std::string s = sd_bus_message_get_sender(m) + 1;
  for (char& c : s) c = c == '.' ? '_' : c;
  return s;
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

int createSession(sd_bus_message* m, void*, sd_bus_error*) {
  Options o;
  readOptions(m, &o);
  std::printf("create session_handle_token=%s\n", o.sessionToken.c_str());
  // The session exists only as this path, derived from the client's token; no record of it is
  // kept.
  const std::string session =
      std::string(kPath) + "/session/" + senderPart(m) + "/" + o.sessionToken;
  return respond(m, o, 0, [&](sd_bus_message* s) {
    sd_bus_message_append(s, "{sv}", "session_handle", "s", session.c_str());
  });
}

int selectSources(sd_bus_message* m, void*, sd_bus_error*) {
  const char* session = nullptr;
  sd_bus_message_read(m, "o", &session);
  Options o;
  readOptions(m, &o);
  std::printf("select types=%u persist_mode=%u restore_token=%s\n", o.types,
              o.persistMode, o.restoreToken.c_str());
  return respond(m, o, 0, [](sd_bus_message*) {});
}

int start(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* p = static_cast<Portal*>(data);
  const char* session = nullptr;
  const char* parent = nullptr;
  sd_bus_message_read(m, "os", &session, &parent);
  Options o;
  readOptions(m, &o);
  std::printf("start%s\n", p->refuse ? " refused" : "");
  // Response code 1 is the portal's "cancelled by the user". No streams or token go with it, and
  // the token counter does not move.
  if (p->refuse) return respond(m, o, 1, [](sd_bus_message*) {});
  std::vector<uint32_t> nodes;
  // The streams belong to the loop thread, so their ids are collected under its lock, which is
  // released before any bus work.
  pw_thread_loop_lock(p->loop);
  for (const auto& monitor : p->monitors) {
    nodes.push_back(pw_stream_get_node_id(monitor->stream));
  }
  pw_thread_loop_unlock(p->loop);
  // Every successful start gives a new token, counting from fake-token-1, so a test can tell which
  // start a token came from.
  const std::string token = "fake-token-" + std::to_string(++p->tokens);
  return respond(m, o, 0, [&](sd_bus_message* s) {
    // The number of streams varies, so this entry is built container by container: dictionary
    // entry, variant, array, then for each stream a struct of node id and property dictionary.
    // Every open needs its close, innermost first.
    sd_bus_message_open_container(s, 'e', "sv");
    sd_bus_message_append(s, "s", "streams");
    sd_bus_message_open_container(s, 'v', "a(ua{sv})");
    sd_bus_message_open_container(s, 'a', "(ua{sv})");
    for (size_t i = 0; i < nodes.size(); ++i) {
      sd_bus_message_open_container(s, 'r', "ua{sv}");
      sd_bus_message_append(s, "u", nodes[i]);
      sd_bus_message_open_container(s, 'a', "{sv}");
      // Monitors sit side by side: with a width of 640, the third one is at (1280, 0).
      sd_bus_message_append(s, "{sv}", "position", "(ii)",
                            static_cast<int>(i * p->width), 0);
      sd_bus_message_append(s, "{sv}", "size", "(ii)", p->width, p->height);
      sd_bus_message_append(s, "{sv}", "source_type", "u", 1u);
      sd_bus_message_close_container(s);
      sd_bus_message_close_container(s);
    }
    // Closes the array, the variant and the dictionary entry, in that order, so that restore_token
    // becomes a sibling of streams.
    sd_bus_message_close_container(s);
    sd_bus_message_close_container(s);
    sd_bus_message_close_container(s);
    sd_bus_message_append(s, "{sv}", "restore_token", "s", token.c_str());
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

// Fills each buffer the stream hands out with the pattern.
void onProcess(void* data) {
  auto* monitor = static_cast<Monitor*>(data);
  Portal* p = monitor->portal;
  pw_buffer* b = pw_stream_dequeue_buffer(monitor->stream);
  // With no free buffer, because the consumers still hold them, this frame is skipped and the next
  // trigger tries again.
  if (b == nullptr) return;
  spa_data& d = b->buffer->datas[0];
  const uint32_t stride = p->width * 4;
  // A buffer that is unmapped or too small is left unfilled, yet still queued below, since a
  // dequeued buffer has to go back to the stream.
  if (d.data != nullptr && d.maxsize >= stride * p->height) {
    auto* px = static_cast<uint8_t*>(d.data);
    for (uint32_t y = 0; y < p->height; ++y) {
      for (uint32_t x = 0; x < p->width; ++x, px += 4) {
        // The cast wraps modulo 256: on monitor 1, column 210 gives 260, stored as 4. The shift of
        // 50 a monitor lets a test tell them apart.
        px[0] = static_cast<uint8_t>(x + 50 * monitor->index);
        px[1] = static_cast<uint8_t>(y);
        px[2] = static_cast<uint8_t>(x ^ y);
        px[3] = 255;
      }
    }
    d.chunk->offset = 0;
    d.chunk->size = stride * p->height;
    d.chunk->stride = static_cast<int32_t>(stride);
  }
  pw_stream_queue_buffer(monitor->stream, b);
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* monitor = static_cast<Monitor*>(data);
  Portal* p = monitor->portal;
  // A null param means the format was cleared; other parameter kinds need no answer.
  if (param == nullptr || id != SPA_PARAM_Format) return;
  uint8_t buffer[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1];
  // Once the format is settled, asks for 4 buffers, with 2 to 8 accepted, each one block of plain
  // memory. At 640 × 480 the stride is 2560 and the size 1228800 bytes, the same figures onProcess
  // fills in.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
      SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
      SPA_POD_Int(static_cast<int>(p->width * 4 * p->height)),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(p->width * 4)),
      SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemPtr)));
  pw_stream_update_params(monitor->stream, params, 1);
}

// The streams drive themselves: a frame every 20 ms.
void onTimer(void* data, uint64_t) {
  // Runs on the loop thread, so the streams need no lock here. Each trigger leads to an onProcess
  // call for that stream.
  auto* p = static_cast<Portal*>(data);
  for (const auto& monitor : p->monitors) {
    pw_stream_trigger_process(monitor->stream);
  }
}

const pw_stream_events kEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.param_changed = onParamChanged;
  e.process = onProcess;
  return e;
}();

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: fake_portal WIDTH HEIGHT [monitors=N] [refuse]\n");
    return 2;
  }
  // Output to a pipe would otherwise be held back in blocks; line buffering lets a waiting test
  // see each line at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Portal p;
  p.width = static_cast<uint32_t>(std::atoi(argv[1]));
  p.height = static_cast<uint32_t>(std::atoi(argv[2]));
  int count = 1;
  // Arguments may come in either order, unknown ones are ignored, and the last monitors= wins.
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "refuse") == 0) p.refuse = true;
    if (std::strncmp(argv[i], "monitors=", 9) == 0) {
      count = std::atoi(argv[i] + 9);
    }
  }

  pw_init(&argc, &argv);
  p.loop = pw_thread_loop_new("fake-portal", nullptr);
  pw_context* context =
      pw_context_new(pw_thread_loop_get_loop(p.loop), nullptr, 0);
  pw_thread_loop_start(p.loop);
  // The loop thread is already running, so the connection, streams and timer are all set up under
  // this lock, released only after the last of them.
  pw_thread_loop_lock(p.loop);
  pw_core* core = pw_context_connect(context, nullptr, 0);
  if (core == nullptr) {
    pw_thread_loop_unlock(p.loop);
    std::fprintf(stderr, "fake_portal: cannot connect to PipeWire\n");
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    auto monitor = std::make_unique<Monitor>();
    monitor->portal = &p;
    monitor->index = i;
    monitor->stream = pw_stream_new(
        core, "fake-monitor",
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE,
                          "Video", PW_KEY_MEDIA_CATEGORY, "Capture", nullptr));
    pw_stream_add_listener(monitor->stream, &monitor->listener, &kEvents,
                           monitor.get());
    uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size{p.width, p.height};
    spa_fraction rate{50, 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
    // The driver flag is what lets onTimer trigger the stream, and mapped buffers are what give
    // onProcess a pointer to write through.
    pw_stream_connect(monitor->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER |
                                                   PW_STREAM_FLAG_MAP_BUFFERS),
                      params, 1);
    p.monitors.push_back(std::move(monitor));
  }
  p.timer = pw_loop_add_timer(pw_thread_loop_get_loop(p.loop), onTimer, &p);
  // First delay and period are both 20 ms, matching the 50 frames a second offered in the format.
  // The false below makes the first delay relative to now.
  timespec first{0, 20'000'000}, every{0, 20'000'000};
  pw_loop_update_timer(pw_thread_loop_get_loop(p.loop), p.timer, &first, &every,
                       false);
  pw_thread_loop_unlock(p.loop);
  // Each node has its id once the server has answered.
  for (int i = 0; i < 500; ++i) {
    // The lock is dropped between rounds so that the loop thread can take in the server's answer.
    // At 10 ms a round, the wait lasts about 5 seconds at most.
    pw_thread_loop_lock(p.loop);
    bool known = true;
    for (const auto& monitor : p.monitors) {
      known = known && pw_stream_get_node_id(monitor->stream) != SPA_ID_INVALID;
    }
    pw_thread_loop_unlock(p.loop);
    if (known) break;
    usleep(10000);
  }

  // The name is requested last, so a client that sees it appear finds the ScreenCast object
  // already in place.
  if (sd_bus_open_user(&p.bus) < 0 ||
      sd_bus_add_object_vtable(p.bus, nullptr, kPath,
                               "org.freedesktop.portal.ScreenCast", kScreenCast,
                               &p) < 0 ||
      sd_bus_request_name(p.bus, "org.freedesktop.portal.Desktop", 0) < 0) {
    std::fprintf(stderr, "fake_portal: cannot serve on the session bus\n");
    return 1;
  }
  std::printf("ready\n");
  for (;;) {
    // Handles one step at a time. A positive result means there may be more, so the loop blocks
    // only after a 0, and then without a time limit.
    const int r = sd_bus_process(p.bus, nullptr);
    if (r < 0) return 1;
    if (r == 0) sd_bus_wait(p.bus, UINT64_MAX);
  }
}
