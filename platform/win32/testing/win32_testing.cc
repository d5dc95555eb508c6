// The test view of the stand-in Win32 platform: its counts and window state
// as the stand-in keeps them, and scoped desktops and limits. A library of
// its own, which only tests and benchmarks link.
#include "win32_testing.h"

#include "desktop/scene_source.h"
#include "gdi_objects.h"
#include "global_memory.h"
#include "imaging/picture.h"
#include "live_objects.h"
#include "window_state.h"

namespace win32_testing {

// Copies the counts into the tests' own type, a snapshot that later calls into the platform don't
// change.
GdiCounts liveGdiObjects() {
  const win32::LiveGdiObjects live = win32::liveGdiObjects();
  GdiCounts counts;
  counts.screenDeviceContexts = live.screenDeviceContexts;
  counts.memoryDeviceContexts = live.memoryDeviceContexts;
  counts.bitmaps = live.bitmaps;
  return counts;
}

MemoryCounts liveMemoryObjects() {
  const win32::LiveGlobalBlocks blocks = win32::liveGlobalBlocks();
  MemoryCounts counts;
  counts.globalBlocks = blocks.blocks;
  counts.lockedGlobalBlocks = blocks.locked;
  counts.streams = win32::liveStreamCount();
  counts.images = win32::liveImageCount();
  counts.fileHandles = win32::liveFileHandleCount();
  return counts;
}

std::optional<WindowState> windowState(uint32_t handle) {
  const std::optional<win32::WindowRecord> record = win32::windowRecord(handle);
  if (!record) return std::nullopt;
  // Filled by position, so this order must match the fields of WindowState.
  return WindowState{record->bounds, record->exStyle, record->layeredAlpha,
                     record->lastMoveRepaint};
}

bool setWindowExStyle(uint32_t handle, uint32_t exStyle) {
  return win32::replaceExStyle(handle, exStyle);
}

ScopedSource::ScopedSource(desktop::Source& source) {
  win32::replaceDesktop(&source);
}

// Null brings back the process's own desktop, not the one shown before, so an inner scope's end
// would end an outer one's showing too.
ScopedSource::~ScopedSource() { win32::replaceDesktop(nullptr); }

ScopedScene::ScopedScene(desktop::Scene scene)
    : source_(std::make_unique<desktop::SceneSource>(std::move(scene))) {
  win32::replaceDesktop(source_.get());
}

// The body runs before source_ is destroyed, so the desktop is switched away while the scene it
// showed still exists.
ScopedScene::~ScopedScene() { win32::replaceDesktop(nullptr); }

// The limit in force is read in the initialiser, before the body replaces it; the other order
// would save the new one.
ScopedImagePixelLimit::ScopedImagePixelLimit(uint64_t pixels)
    : previous_(win32::imaging::maxPixels()) {
  win32::imaging::setMaxPixels(pixels);
}

// Scopes that nest unwind in turn: with 100 set, then 50 inside, the inner end puts back 100.
ScopedImagePixelLimit::~ScopedImagePixelLimit() {
  win32::imaging::setMaxPixels(previous_);
}

}  // namespace win32_testing
