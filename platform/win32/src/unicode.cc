#include "unicode.h"

namespace win32 {

size_t decodeUtf8(const unsigned char* s, size_t i, size_t n, uint32_t* cp) {
  const unsigned char b = s[i];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t length;
  uint32_t value;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    value = b & 0x0F;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    value = b & 0x07;
    if (b == 0xF0) low = 0x90;   // no overlong forms
    if (b == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    *cp = 0xFFFD;
    return 1;
  }
  for (size_t k = 1; k < length; ++k) {
    const size_t at = i + k;
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (at >= n || s[at] < lo || s[at] > hi) {
      *cp = 0xFFFD;
      return k;
    }
    value = (value << 6) | (s[at] & 0x3F);
  }
  *cp = value;
  return length;
}

}  // namespace win32
