// One window of the window list: the owning application's name and the
// window's bounds in the window server's screen space (origin at the
// top-left corner of the main display, y growing downward).
#pragma once

#include <cstdint>
#include <vector>

struct WindowBounds {
  // Fields are zero (and the name null) until set.
  WindowBounds() = default;
  WindowBounds(const char* name_, int64_t left_, int64_t top_, int64_t width_,
               int64_t height_)
      : name(name_), left(left_), top(top_), width(width_), height(height_) {}

  // NUL-terminated UTF-8, not owned by the record: it lives in the calling
  // thread's innermost autorelease pool (see OmbrixCore).
  const char* name = nullptr;
  int64_t left = 0;
  int64_t top = 0;
  int64_t width = 0;
  int64_t height = 0;
};

// Records made with new, in the window server's order. Whoever receives the
// list owns it and deletes every record; not the name texts.
using WindowList = std::vector<WindowBounds*>;
