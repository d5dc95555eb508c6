// What the stand-in Win32 platform lets tests see of its state, and how
// they give it a desktop of their own: the library ombrix_win32_testing,
// which only tests and benchmarks link; the stand-in itself includes none
// of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/scene.h"

#define WIN32_TESTING_API __attribute__((visibility("default")))

namespace desktop {
class SceneSource;
class Source;
}  // namespace desktop

namespace win32_testing {

struct GdiCounts {
  int screenDeviceContexts = 0;  // from GetDC, not yet released
  int memoryDeviceContexts = 0;  // from CreateCompatibleDC, not yet deleted
  int bitmaps = 0;               // from CreateCompatibleBitmap, not deleted
  bool operator==(const GdiCounts& o) const {
    return screenDeviceContexts == o.screenDeviceContexts &&
           memoryDeviceContexts == o.memoryDeviceContexts &&
           bitmaps == o.bitmaps;
  }
};

WIN32_TESTING_API GdiCounts liveGdiObjects();

// What the platform holds of a window: its rectangle as the desktop shows
// it, and the state the stand-in's calls keep.
struct WindowState {
  desktop::Rect bounds;
  uint32_t exStyle = 0;
  std::optional<uint8_t> layeredAlpha;     // SetLayeredWindowAttributes
  std::optional<int32_t> lastMoveRepaint;  // MoveWindow's flag, as passed
};

// The state of the current desktop's window that `handle` names (low 32
// bits), or nullopt.
WIN32_TESTING_API std::optional<WindowState> windowState(uint32_t handle);

// Sets a window's extended style behind the module's back; false when no
// window has that handle.
WIN32_TESTING_API bool setWindowExStyle(uint32_t handle, uint32_t exStyle);

struct MemoryCounts {
  int globalBlocks = 0;        // from GlobalAlloc, not yet freed
  int lockedGlobalBlocks = 0;  // of those, locked more times than unlocked
  int streams = 0;             // from CreateStreamOnHGlobal, not released
  int images = 0;              // CImage bitmaps not yet destroyed
  int fileHandles = 0;         // from CreateFileW, not yet closed
  bool operator==(const MemoryCounts& o) const {
    return globalBlocks == o.globalBlocks &&
           lockedGlobalBlocks == o.lockedGlobalBlocks && streams == o.streams &&
           images == o.images && fileHandles == o.fileHandles;
  }
};

WIN32_TESTING_API MemoryCounts liveMemoryObjects();

// Lowers (or raises) the most pixels a decoded image may have for the
// object's lifetime, then restores the limit it found.
class WIN32_TESTING_API ScopedImagePixelLimit {
 public:
  explicit ScopedImagePixelLimit(uint64_t pixels);
  ~ScopedImagePixelLimit();
  ScopedImagePixelLimit(const ScopedImagePixelLimit&) = delete;
  ScopedImagePixelLimit& operator=(const ScopedImagePixelLimit&) = delete;

 private:
  uint64_t previous_;
};

// Shows `source` (which must outlive the object) as the desktop for the
// object's lifetime, then restores the process's own desktop; the
// stand-in's per-window state starts afresh with each. Not nestable.
class WIN32_TESTING_API ScopedSource {
 public:
  explicit ScopedSource(desktop::Source& source);
  ~ScopedSource();
  ScopedSource(const ScopedSource&) = delete;
  ScopedSource& operator=(const ScopedSource&) = delete;
};

// Shows `scene` as the desktop for the object's lifetime, then restores the
// process's own desktop. Not nestable.
class WIN32_TESTING_API ScopedScene {
 public:
  explicit ScopedScene(desktop::Scene scene);
  ~ScopedScene();
  ScopedScene(const ScopedScene&) = delete;
  ScopedScene& operator=(const ScopedScene&) = delete;

  desktop::SceneSource& source() { return *source_; }

 private:
  std::unique_ptr<desktop::SceneSource> source_;
};

}  // namespace win32_testing
