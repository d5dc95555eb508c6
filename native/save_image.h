// Writing an encoded image as a JPEG file.
#pragma once

#include <cstdint>
#include <string>

// The UTF-16 form of `text` (UTF-8): each malformed sequence becomes
// U+FFFD, characters past U+FFFF become surrogate pairs, and the result
// ends at the first NUL. Pure; the scratch allocation's failure is
// std::bad_alloc.
std::wstring utf8ToWide(const std::string& text);

// Decodes the `size` bytes at `data` (an encoded BMP, GIF, JPEG, PNG or
// TIFF image; the bytes are only read, and only during the call) and
// writes the picture as JPEG to the file at `path`, whatever its
// extension. The path is used as given; a relative one is resolved against
// the current directory.
//
// A file on disk (or a name that does not exist yet) is replaced whole: the
// JPEG goes to a new file beside the real target (symbolic links resolved),
// renamed over it once complete, so concurrent saves never mix and a
// failure leaves the target as it was. A device or pipe is written in place
// and never deleted.
//
// Returns true when the file was written. Returns false, having left no
// file behind and the target untouched, when the bytes could not be copied
// into a global block, no stream could be made over it, the bytes are no
// image the decoder reads, memory ran out, or the JPEG could not be encoded
// or written. Every global block, stream, image and file handle it makes is
// given back before it returns.
bool saveImageToFile(std::wstring path, const uint8_t* data, uint32_t size);
