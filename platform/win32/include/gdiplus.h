// GDI+ image-format identifiers, as CImage::Save takes them.
#pragma once

#include "guiddef.h"

namespace Gdiplus {

// {B96B3CAE-0728-11D3-9D7B-0000F81EF32E}
inline constexpr GUID ImageFormatJPEG = {
    0xb96b3cae,
    0x0728,
    0x11d3,
    {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
// {B96B3CAF-0728-11D3-9D7B-0000F81EF32E}; the stand-in has no PNG encoder.
inline constexpr GUID ImageFormatPNG = {
    0xb96b3caf,
    0x0728,
    0x11d3,
    {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

}  // namespace Gdiplus
