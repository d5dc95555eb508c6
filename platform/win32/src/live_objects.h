// Counts of the stand-in's COM streams, image bitmaps and file handles
// still alive, for the test view (global blocks: global_memory.h; GDI
// objects: gdi_objects.h).
#pragma once

namespace win32 {

int liveStreamCount();
int liveImageCount();
int liveFileHandleCount();

}  // namespace win32
