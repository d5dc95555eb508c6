// A watch of a Wayland session's outputs through screencopy's
// copy_with_damage, on a connection of its own: each output has a frame
// asked for that the compositor fills once something on the output
// changed, with the areas that did. Two shared-memory buffers per output
// take turns, kept between frames: the compositor copies into one while
// the other holds the output's newest whole frame, which read() places. A
// thread of the watch's sleeps on the connection and takes the frames in
// as they come; each output's next frame is asked for by the take() that
// hands its damage on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/damage.h"
#include "display.h"

namespace desktop {
namespace wayland {

class ScreencopyWatch : public DamageListener {
 public:
  // Connects to the compositor `socket` (empty: WAYLAND_DISPLAY's) and
  // waits for each output's first frame, which later damage is counted
  // from. Null, with *why saying why, when it cannot be reached, offers no
  // screencopy with damage (version 2), or a first frame cannot be had.
  static std::unique_ptr<ScreencopyWatch> start(const std::string& socket,
                                                std::string* why);
  ~ScreencopyWatch() override;

  // The logical areas of the frames that came since the last call, and of
  // outputs added, moved or removed. False once the compositor went away
  // or a frame failed; lastSourceFailure() then says which.
  bool take(std::vector<Rect>* damage) override;
  bool holdsPixels() const override { return true; }
  // Has `wake` called (on the watch's thread, under its lock) each time
  // take() has more to give.
  void setWake(std::function<void()> wake) override;
  bool read(const Rect& area, uint8_t* pixels, size_t stride,
            std::vector<Rect>* shown) override;
  // The outputs as this connection's events left them: the places its
  // frames are read at.
  bool layout(Rect* screen, std::vector<Monitor>* monitors) override;

  // One output's frames; defined with the watch.
  struct Watched;
  // For a frame's events: the compositor offered its buffers; it finished
  // copying (its buffer becomes the newest, its damage the watch's).
  void offered(Watched& w);
  void finished(Watched& w);

 private:
  ScreencopyWatch(std::string name, std::unique_ptr<Display> display);
  // Watches the outputs announced since and drops those removed, damaging
  // their places. Called with mutex_ held.
  void followOutputs();
  // Asks for `w`'s next frame.
  void request(Watched& w);
  bool failWith(std::string why);
  // The thread's: dispatches the connection's events as they come until
  // stopped or the watch ended.
  void readEvents();
  // Whether take() has more to give than when it last ran.
  bool newsLocked();

  const std::string name_;  // the compositor's, for messages
  std::mutex mutex_;
  std::unique_ptr<Display> display_;
  std::vector<std::unique_ptr<Watched>> watched_;
  std::vector<Rect> pending_;  // logical areas not yet taken
  std::string failure_;        // set once the watch ended
  std::function<void()> wake_;
  int stop_[2] = {-1, -1};  // a pipe: written to stop the thread
  std::thread reader_;
};

}  // namespace wayland
}  // namespace desktop
