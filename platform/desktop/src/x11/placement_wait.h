// Waiting for a window manager to carry out a move: it acts on its own
// time, and sizes the frame and the client inside it by separate requests.
#pragma once

#include <chrono>
#include <optional>

#include "connection.h"
#include "window_list.h"

namespace desktop {
namespace x11 {

// How long a move waits for the display to show the window's new place: a
// manager that keeps the window elsewhere (a tiling one, a fixed-size
// dialog) costs no more than this.
constexpr std::chrono::milliseconds kMoveWait{40};
// How long a place the manager chose instead must stay put to be taken as
// its answer: long enough that a manager moving the frame and then sizing
// it, descheduled in between on a busy machine, is not taken at its first
// step.
constexpr std::chrono::milliseconds kSettled{12};

// What a move waits for: the window's edges as they were before it (the
// frame around the client), and the two outer rectangles that count as
// done: the one the client's size hints allow and the one asked for (some
// managers give a program's request its size, hints or not).
struct PlacementGoal {
  Placement before;
  Rect allowed;
  Rect asked;
};

// Polls the window `id` until the server shows it at one of the goal's
// rectangles with the frame's edges as before (both windows done), or at
// another placement that has settled for kSettled after changing from
// `last` (the manager's own choice), or until `bound` has passed (a manager
// that keeps the window where it was). Gives the placement last seen;
// nullopt when the window has gone. `managed` as for placementOf.
std::optional<Placement> awaitPlacement(Connection& conn, xcb_window_t id,
                                        bool managed, const PlacementGoal& goal,
                                        Placement last,
                                        std::chrono::milliseconds bound);

}  // namespace x11
}  // namespace desktop
