// Reading the root window's pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection.h"
#include "desktop/scene.h"

namespace desktop {
namespace x11 {

// The bytes of each pixel a capture writes.
enum class PixelOrder {
  kBgrx,  // blue, green, red, x (Source::capture)
  kRgba,  // red, green, blue, 255 (Source::captureRgba)
};

// Copies the root's pixels over `area` (root coordinates) into `pixels` as
// Source::capture (or, with kRgba, captureRgba) describes; black outside
// the root. Through MIT-SHM while it can be used, else through GetImage,
// the pixels turned while they are copied out of the server's image. False
// when the display cannot be read or its format is not one of 32 or 16
// bits a pixel. Takes the connection's capture lock.
bool captureRoot(Connection& conn, const Rect& area, uint8_t* pixels,
                 size_t stride, PixelOrder order = PixelOrder::kBgrx);

// Copies `width`×`height` pixels of `drawable` (a window or pixmap of the
// root's format) from its origin into `pixels` as captureRoot does, through
// GetImage. False when the server refused or did not answer.
bool readDrawable(Connection& conn, xcb_drawable_t drawable, int32_t width,
                  int32_t height, uint8_t* pixels, size_t stride);

// Whether captureRoot reads pixels of the format `f`: 16 or 32 bits a pixel
// whose channels the visual's masks place (TrueColor or DirectColor), not
// indices into a colour map (an 8-bit PseudoColor screen).
bool readableFormat(const PixelFormat& f);

// Readies a surface of the whole root for the first capture: attached, and
// every page of it touched by the server and by this process, which is
// most of a first capture's time. Kept among the connection's surfaces.
void prepareRootSurface(Connection& conn);

}  // namespace x11
}  // namespace desktop
