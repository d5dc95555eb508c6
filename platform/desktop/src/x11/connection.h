// One connection to an X display and what is learnt of it once at connect:
// the root window, its pixel format, the atoms, the extensions present.
//
// XCB connections may be shared between threads (requests and replies are
// matched by sequence number under XCB's own lock), so one Connection
// serves every thread; only the capture segment needs a lock of its own.
//
// XCB waits for a reply without bound; every wait here is bounded instead
// (kReplyWait): a server that does not answer in time (another client
// holding a grab, a server that hangs) makes the call fail, and the
// connection is given up as one that no longer answers.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "event_reader.h"
#include "root_geometry.h"
#include "screen_damage.h"

namespace desktop {
namespace x11 {

// A reply or error from XCB, freed with free() when it goes.
template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// How the root's pixels are laid out in a ZPixmap image.
struct PixelFormat {
  uint8_t depth = 0;
  uint8_t bitsPerPixel = 0;
  uint8_t scanlinePad = 32;
  bool msbFirst = false;  // image byte order
  uint32_t redMask = 0, greenMask = 0, blueMask = 0;
  // The layout of 32-bit blue, green, red, x pixels in memory, which needs
  // no conversion.
  bool isBgrx() const {
    return bitsPerPixel == 32 && !msbFirst && redMask == 0xff0000 &&
           greenMask == 0xff00 && blueMask == 0xff;
  }
};

// A System V shared memory segment attached to the server.
struct ShmSegment {
  uint32_t id = 0;  // the server's id for it; 0: none
  uint8_t* address = nullptr;
  size_t size = 0;
};

// How long any one reply, and the first connection, is waited for.
constexpr std::chrono::milliseconds kReplyWait{3000};

// What a call says of the display `name` that did not answer in time.
std::string unansweredMessage(const std::string& name);

class Connection {
 public:
  // Connects to the display `name` (null: DISPLAY). Null on failure, with
  // *error saying why.
  static std::unique_ptr<Connection> open(const char* name, std::string* error);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* xcb() const { return c_; }
  xcb_ewmh_connection_t* ewmh() { return &ewmh_; }
  int screenNumber() const { return screenNumber_; }
  xcb_window_t root() const { return root_; }
  const PixelFormat& format() const { return format_; }
  xcb_atom_t opacityAtom() const { return opacityAtom_; }
  bool hasRandrMonitors() const { return hasRandrMonitors_; }
  bool hasRes() const { return hasRes_; }

  // Whether the connection has failed for good (the server went away) or
  // stopped answering.
  bool broken() const {
    return xcb_connection_has_error(c_) != 0 || unanswered_.load();
  }
  // Whether the server stopped answering (a reply not had within the
  // bound), as against closing the connection.
  bool unanswered() const { return unanswered_.load(); }

  // The reply (or error) to the request `sequence`, waited for at most
  // kReplyWait. False when none came in time (the connection is then
  // given up: every later wait fails at once) or the connection broke;
  // *reply and *error are then null. The caller frees what it gets.
  // For the first `eager` of the wait the socket is read again at once
  // instead of slept on: for a reply due within microseconds, being woken
  // from sleep by it costs more than the reply takes to come (tens of
  // microseconds where the processor idles).
  bool await(unsigned int sequence, void** reply, xcb_generic_error_t** error,
             std::chrono::microseconds eager = {});

  // The reply to `cookie` as XCB's *_reply function would give it, waited
  // for within the bound (eagerly for the first `eager`, as await); null
  // on an X error (kept in *error when given) or when the server does not
  // answer.
  template <typename T, typename Cookie>
  Reply<T> replyTo(Cookie cookie, Reply<xcb_generic_error_t>* error = nullptr,
                   std::chrono::microseconds eager = {}) {
    void* reply = nullptr;
    xcb_generic_error_t* e = nullptr;
    await(cookie.sequence, &reply, &e, eager);
    if (error != nullptr) {
      error->reset(e);
    } else {
      std::free(e);
    }
    return Reply<T>(static_cast<T*>(reply));
  }

  // Whether the server took the checked request `cookie` without an error,
  // known within the bound (false when it does not answer).
  bool succeeded(xcb_void_cookie_t cookie);

  // Waits, within the bound, until the server has handled every request
  // sent so far. False when it does not answer in time.
  bool sync();

  // Whether the server is a Wayland session's (XWayland): its root cannot
  // be read as the screen.
  bool isXWayland() const { return isXWayland_; }
  // The display's name as the user gave it (DISPLAY's value by default).
  const std::string& name() const { return name_; }
  // The atoms the window list reads beyond the EWMH ones.
  xcb_atom_t wmStateAtom() const { return wmStateAtom_; }

  // Reads the events that have come, without waiting: the root's geometry
  // learns from them; the rest, and errors of requests sent without a
  // check, are freed so they do not pile up.
  void processEvents();
  // The same for the events XCB has read already, without reading the
  // socket.
  void processQueuedEvents();
  // Whether a thread of the connection's reads its events as they come
  // (while the screen is watched): no one else need look for them.
  bool readsEvents() const { return readerRunning_.load(); }
  // Whether a thread waits for a reply (await).
  bool awaiting() const { return awaiting_.load() > 0; }

  // The root's size and the primary monitor, kept from the server's events.
  RootGeometry& geometry() { return geometry_; }

  // A listener of what is drawn on the root, reported by DAMAGE from the
  // first call on (processEvents passes its events on, and a thread of the
  // connection's reads them as they come); null when DAMAGE is missing.
  // Made under the lock stopUnwatchedDamage looks for listeners under, so
  // that another thread's last listener going does not stop the reports
  // this one is about to hear.
  std::unique_ptr<DamageListener> listenForDamage();
  // Stops DAMAGE's reports and the thread once no listener is left, so
  // that events do not pile up while nothing watches; listenForDamage()
  // starts them again.
  void stopUnwatchedDamage();
  // Wakes the damage's listeners without damage (the connection broke).
  void wakeDamageWatchers();

  // Serialises captures: they share one segment.
  std::mutex& captureMutex() { return captureMutex_; }
  // Whether MIT-SHM may still be tried; false once it is missing or an
  // attach fails (a remote display). Guarded by captureMutex().
  bool shmUsable() const { return shmUsable_; }
  // A segment of at least `size` bytes attached to the server, made anew
  // when a larger one is needed; null when none can be made (MIT-SHM is
  // then given up). Guarded by captureMutex().
  ShmSegment* segment(size_t size);

  // Surfaces: segments lent out as a bitmap's memory, so that captures into
  // that bitmap are written by the server straight where they belong.
  // lendSurface gives a segment of `size` bytes (a returned one of that
  // size if any), or nullopt where MIT-SHM cannot be used. The borrower
  // gives it back with returnSurface, which keeps at most a few. Thread-
  // safe.
  std::optional<ShmSegment> lendSurface(size_t size);
  void returnSurface(const ShmSegment& surface);
  // The lent surface holding the `size` bytes at `address`, if any; its
  // id names it to the server, `address` minus its address is the offset.
  std::optional<ShmSegment> surfaceAt(const uint8_t* address, size_t size);

 private:
  Connection() = default;
  void handleEvents(xcb_generic_event_t* (*next)(xcb_connection_t* c));
  // The same, the caller holding damageMutex_.
  void handleEventsLocked(xcb_generic_event_t* (*next)(xcb_connection_t* c));
  void releaseSegment();
  // A new segment attached to the server; nullopt when MIT-SHM fails.
  std::optional<ShmSegment> attachSegment(size_t size);
  void detachSegment(const ShmSegment& segment);

  xcb_connection_t* c_ = nullptr;
  std::string name_;
  std::atomic<bool> unanswered_{false};
  std::atomic<int> awaiting_{0};
  bool isXWayland_ = false;
  xcb_atom_t wmStateAtom_ = XCB_ATOM_NONE;
  xcb_ewmh_connection_t ewmh_{};
  bool ewmhReady_ = false;
  int screenNumber_ = 0;
  xcb_window_t root_ = 0;
  PixelFormat format_;
  xcb_atom_t opacityAtom_ = XCB_ATOM_NONE;
  bool hasRandrMonitors_ = false;
  bool hasRes_ = false;
  RootGeometry geometry_;

  std::mutex damageMutex_;
  bool damageTried_ = false;
  std::unique_ptr<ScreenDamage> damage_;
  // Runs while damage_ does; set and taken under both mutexes, read under
  // readerMutex_ alone (await kicks it).
  std::mutex readerMutex_;
  std::unique_ptr<EventReader> reader_;
  std::atomic<bool> readerRunning_{false};

  std::mutex captureMutex_;
  bool shmUsable_ = false;
  ShmSegment segment_;

  std::mutex surfacesMutex_;
  std::vector<ShmSegment> lent_, returned_;
};

}  // namespace x11
}  // namespace desktop
