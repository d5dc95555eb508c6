#include "screencast_portal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "restore_token.h"

namespace desktop {
namespace wayland {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
// How long the portal has for a request, and the user for its dialog.
constexpr uint64_t kCallUsec = 5'000'000;
// Only Start waits this long, since the user may be choosing in a dialog; the other steps use
// kCallUsec.
constexpr auto kDialogWait = std::chrono::seconds(120);

struct BusDeleter {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// The timeout set here is the bus's default, which covers the sd_bus_call_method calls below, as
// they have no timeout argument of their own.
Bus openBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  sd_bus_set_method_call_timeout(bus, kCallUsec);
  return Bus(bus);
}

// One request to the portal: its answer comes as a Response signal on a
// request object whose path the caller names in advance by a token.
class Request {
 public:
  // Works out the object path the portal will answer on: the unique name loses its leading colon
  // and its dots become underscores. For ":1.42" and token "ombrix77_2" the path ends in
  // "/request/1_42/ombrix77_2". The match keeps `this` as its callback data, so the object must
  // stay at one address; portalCall makes it on the heap.
  Request(sd_bus* bus, const std::string& token) : bus_(bus) {
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus, &unique);
    std::string sender = unique != nullptr ? unique + 1 : "";
    std::replace(sender.begin(), sender.end(), '.', '_');
    path_ = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    sd_bus_match_signal(bus, &slot_, kPortal, path_.c_str(), kRequest,
                        "Response", &Request::onResponse, this);
  }
  // Dropping the slot removes the match, so onResponse cannot be called on a destroyed Request.
  // The bus must therefore still exist here.
  ~Request() { sd_bus_slot_unref(slot_); }

  // Waits for the response for at most `wait`. Its code: 0 granted, 1 the
  // user refused, 2 otherwise ended; -1 when no answer came.
  int wait(std::chrono::steady_clock::duration wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!answered_) {
      const int processed = sd_bus_process(bus_, nullptr);
      if (processed < 0) return -1;
      // A positive result means something was handled and more may be queued, so the queue is
      // drained before sleeping; answered_ is looked at again each time round.
      if (processed > 0) continue;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      // Waking does not mean the response came: other traffic or the timeout ends the wait too, so
      // the loop processes and checks again.
      if (sd_bus_wait(bus_, static_cast<uint64_t>(left.count())) < 0) {
        return -1;
      }
    }
    return code_;
  }
  // Null until the response has come. The message belongs to the Request, and its read position is
  // already past the response code.
  sd_bus_message* results() const { return results_.get(); }

 private:
  // Runs inside sd_bus_process, called from wait. A code that cannot be read counts as 2, ended
  // for another reason than a refusal.
  static int onResponse(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* r = static_cast<Request*>(data);
    uint32_t code = 2;
    if (sd_bus_message_read(m, "u", &code) < 0) code = 2;
    r->code_ = static_cast<int>(code);
    // The bus drops its own reference after the callback, so one is taken here to keep the results
    // readable after wait returns.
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

// Reads Start's results (a{sv} after the response code): the streams and
// the restore token.
bool readStartResults(sd_bus_message* m, std::vector<SharedMonitor>* streams,
                      std::string* token) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  // Entering gives a positive number for each entry and 0 at the array's end, which stops the
  // loop; the nested loops work the same way.
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    const std::string k = key != nullptr ? key : "";
    if (k == "restore_token") {
      const char* t = nullptr;
      // The string read points into the message, so it is copied into *token.
      if (sd_bus_message_read(m, "v", "s", &t) >= 0 && t != nullptr) *token = t;
    } else if (k == "streams") {
      sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
      sd_bus_message_enter_container(m, 'a', "(ua{sv})");
      while (sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
        SharedMonitor s;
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
            // A value not wanted must still be consumed: sd-bus will not leave a container that
            // has unread content, and the loop could not reach the next entry.
            sd_bus_message_skip(m, "v");
          }
          sd_bus_message_exit_container(m);
        }
        // Two levels are left here: the stream's property array, then its struct.
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
        streams->push_back(s);
      }
      // Leaves the array of streams, then the variant around it.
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

// Unique within the process through the counter and between processes through the pid: process 77
// gets "ombrix77_1", then "ombrix77_2". The atomic count keeps tokens distinct across threads.
std::string nextToken() {
  static std::atomic<unsigned> count{0};
  return "ombrix" + std::to_string(getpid()) + "_" + std::to_string(++count);
}

// An error a call of the portal's ends with.
struct PortalError {
  std::string name, message;
};

// An error that is no answer from the portal: the reply never came, the bus
// was lost, or sd-bus failed here (its errno errors are System.Error.*).
bool isLocalError(const sd_bus_error& e) {
  return sd_bus_error_has_name(&e, SD_BUS_ERROR_TIMEOUT) ||
         sd_bus_error_has_name(&e, SD_BUS_ERROR_NO_REPLY) ||
         sd_bus_error_has_name(&e, SD_BUS_ERROR_DISCONNECTED) ||
         std::strncmp(e.name, "System.Error.", 13) == 0;
}

// Whether the portal judged the call's arguments: invalid arguments, or an
// error of the portal's own.
bool isArgumentRefusal(const PortalError& e) {
  return e.name == SD_BUS_ERROR_INVALID_ARGS ||
         e.name.rfind("org.freedesktop.portal.Error.", 0) == 0;
}

// Calls the ScreenCast method `method`, whose answer comes as a Response:
// `addArgs(message, handleToken)` appends its arguments, the options
// holding the handle token. Returns the response code as Request::wait
// does, with the request kept in *request for its results; -2 when the
// portal refused the call itself (its error in *error), -3 when the call
// cannot be made.
template <typename AddArgs>
int portalCall(sd_bus* bus, const char* method, AddArgs addArgs,
               std::chrono::steady_clock::duration wait,
               std::unique_ptr<Request>* request, PortalError* error) {
  const std::string token = nextToken();
  // Watched before the call: the response may come before its reply.
  *request = std::make_unique<Request>(bus, token);
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kPortal, kPortalPath,
                                     kScreenCast, method) < 0) {
    return -3;
  }
  Message call(raw);
  if (addArgs(call.get(), token) < 0) return -3;
  sd_bus_message* reply = nullptr;
  sd_bus_error failure = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call(bus, call.get(), kCallUsec, &failure, &reply);
  sd_bus_message_unref(reply);
  const bool refused =
      r < 0 && sd_bus_error_is_set(&failure) && !isLocalError(failure);
  if (refused) {
    error->name = failure.name;
    error->message =
        failure.message != nullptr ? failure.message : failure.name;
  }
  sd_bus_error_free(&failure);
  if (r < 0) return refused ? -2 : -1;
  return (*request)->wait(wait);
}

// Opens an a{sv} of options holding the handle token.
int openOptions(sd_bus_message* m, const std::string& token) {
  // The array is left open on success so that the caller can append further options; the caller
  // then closes it.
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
      // Copied, because the value lives in the message, which goes when the next portalCall
      // replaces the Request.
      handle = value;
    } else if (value == nullptr) {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  return handle;
}

// Why a request failed: its response code as portalCall gives it, and the
// portal's error for -2.
std::string refusal(const char* step, int code, const PortalError& error) {
  if (code == 1) {
    return "the screen-sharing request was refused (the user cancelled the "
           "portal's dialog)";
  }
  if (code == -1) {
    return std::string("the ScreenCast portal did not answer its ") + step +
           " request";
  }
  if (code == -2) {
    return std::string("the ScreenCast portal refused its ") + step +
           " request: " + error.message;
  }
  if (code == -3) {
    return std::string("the ScreenCast portal's ") + step +
           " request cannot be made";
  }
  return std::string("the ScreenCast portal ended its ") + step + " request";
}

}  // namespace

// Uses a short-lived connection of its own, closed on return.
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

std::unique_ptr<ScreenCastSession> ScreenCastSession::open(std::string* why,
                                                           bool* refused,
                                                           bool* unanswered) {
  bool tokenRefused = false;
  auto session =
      open(readRestoreToken(), why, refused, unanswered, &tokenRefused);
  if (!session && tokenRefused) {
    // A stale or damaged token must not fail every capture from now on.
    forgetRestoreToken();
    session = open("", why, refused, unanswered, &tokenRefused);
  }
  return session;
}

std::unique_ptr<ScreenCastSession> ScreenCastSession::open(
    const std::string& restore, std::string* why, bool* refused,
    bool* unanswered, bool* tokenRefused) {
  *unanswered = false;
  std::unique_ptr<ScreenCastSession> session(new ScreenCastSession);
  session->bus_.reset(openBus().release());
  if (!session->bus_) {
    *why = "the ScreenCast portal cannot be reached: no session bus";
    return nullptr;
  }
  sd_bus* bus = session->bus_.get();
  if (!portalAvailable()) {
    *why = "no ScreenCast portal on the session bus";
    return nullptr;
  }
  std::unique_ptr<Request> request;
  PortalError failure;  // the portal's error, for a refused call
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
      std::chrono::microseconds(kCallUsec), &request, &failure);
  if (code != 0) {
    *why = refusal("CreateSession", code, failure);
    *unanswered = code == -1;
    return nullptr;
  }
  session->handle_ = sessionHandleOf(request->results());
  if (session->handle_.empty()) {
    *why = "the ScreenCast portal gave no session";
    return nullptr;
  }
  const char* handle = session->handle_.c_str();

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
      std::chrono::microseconds(kCallUsec), &request, &failure);
  if (code != 0) {
    *why = refusal("SelectSources", code, failure);
    *refused = code == 1;
    *unanswered = code == -1;
    // The portal checks a token here (xdg-desktop-portal refuses one that
    // is not a UUID as invalid arguments); a late answer or a lost bus says
    // nothing of it.
    *tokenRefused =
        code == -2 && isArgumentRefusal(failure) && !restore.empty();
    return nullptr;
  }

  code = portalCall(
      bus, "Start",
      [&](sd_bus_message* m, const std::string& token) {
        int r = sd_bus_message_append(m, "os", handle, "");
        if (r >= 0) r = openOptions(m, token);
        return r >= 0 ? sd_bus_message_close_container(m) : r;
      },
      kDialogWait, &request, &failure);
  if (code != 0) {
    *why = refusal("Start", code, failure);
    *refused = code == 1;
    *unanswered = code == -1;
    // Ended, rather than unanswered: it may be the sources the token names
    // that cannot be had.
    *tokenRefused = code == 2 && !restore.empty();
    return nullptr;
  }
  std::string token;
  if (!readStartResults(request->results(), &session->monitors_, &token) ||
      session->monitors_.empty()) {
    *why = "the ScreenCast portal shared no monitor";
    return nullptr;
  }
  writeRestoreToken(token);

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

  session->fd_ = fd;
  return session;
}

// Closes the descriptor only if nobody took it. The portal session is closed by a call on its
// handle, which works because bus_ outlives this body; an empty handle means no session was made.
ScreenCastSession::~ScreenCastSession() {
  if (fd_ >= 0) close(fd_);
  if (bus_ && !handle_.empty()) {
    sd_bus_call_method(bus_.get(), kPortal, handle_.c_str(),
                       "org.freedesktop.portal.Session", "Close", nullptr,
                       nullptr, "");
  }
}

// Hands ownership to the caller, who must close it or pass it on; a second call returns -1.
int ScreenCastSession::takePipeWireFd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

}  // namespace wayland
}  // namespace desktop
