// Capturing the whole virtual screen into a block of pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Captures the virtual screen (the bounding rectangle of all monitors) into
// a block from acquireCaptureBlock (capture_blocks.h): rows top to bottom,
// 4 × width bytes a row, each pixel the bytes red, green, blue, 255.
//
// On success stores the block's address in *out and returns its byte count;
// the caller owns the block and gives it back with releaseCaptureBlock(block,
// count), or frees it with free(). A virtual screen of
// width or height 0 gives 0 and stores null. A screen whose block would
// exceed INT32_MAX bytes (its size is reckoned in 64 bits) gives
// kCaptureTooLarge before anything is allocated. When the capture fails (no
// device context or bitmap, the copy, the allocation or the bits query
// fails) it returns -1. Either way it leaves *out untouched and has
// released everything it took.
//
// Touches no JavaScript value and shares nothing: safe on any thread.
// A failure leaves the failing call's error as the thread's last error
// (NO_ERROR when the call gave none).
int32_t captureVirtualScreen(uint8_t** out);

// What captureVirtualScreen returns for a screen too large for one block.
constexpr int32_t kCaptureTooLarge = -2;

// "the screen capture failed", with the platform's text for the last error
// when there is one ("the screen capture failed: <text>"). Call on the
// thread whose captureVirtualScreen just failed, before any other platform
// call.
std::string captureFailureMessage();

// Turns rows of blue, green, red, x pixels stored bottom-up into rows of
// red, green, blue, 255 stored top-down, in place, in one pass that swaps
// each row with its mirror. `stride` is the distance between rows in bytes,
// at least 4 × width.
void flipBgrxToRgba(uint8_t* pixels, int32_t width, int32_t height,
                    size_t stride);
