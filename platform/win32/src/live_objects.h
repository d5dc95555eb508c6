// Counts of the stand-in's COM streams and image bitmaps still alive, for
// the test view.
#pragma once

namespace win32 {

int liveStreamCount();
int liveImageCount();

}  // namespace win32
