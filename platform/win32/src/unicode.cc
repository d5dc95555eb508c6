/*
 * Converts between UTF-8 and UTF-16, replacing malformed input with U+FFFD instead of failing.
 * decodeUtf8 reads one sequence and reports how far to advance; utf16FromUtf8 runs it over a whole
 * string through forEachCodePoint. utf8FromUtf16 goes the other way, joining surrogate pairs
 * before it encodes.
 */
#include "unicode.h"

namespace win32 {

// Requires i < n, as the first byte is read unchecked.
size_t decodeUtf8(const unsigned char* s, size_t i, size_t n, uint32_t* cp) {
  const unsigned char b = s[i];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t length;
  uint32_t value;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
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
    // The offending byte isn't consumed: E2 82 41 returns 2 with U+FFFD, and 41 is decoded next as
    // "A".
    if (at >= n || s[at] < lo || s[at] > hi) {
      *cp = 0xFFFD;
      return k;
    }
    value = (value << 6) | (s[at] & 0x3F);
  }
  *cp = value;
  return length;
}

std::string utf8FromUtf16(const wchar_t* units) {
  std::string text;
  for (size_t i = 0; units[i] != 0; ++i) {
    uint32_t cp = static_cast<uint16_t>(units[i]);
    // Within bounds, because units[i] isn't the terminator.
    const uint32_t next = static_cast<uint16_t>(units[i + 1]);
    if (cp >= 0xD800 && cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      text += static_cast<char>(cp);
    } else if (cp < 0x800) {
      text += static_cast<char>(0xC0 | (cp >> 6));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      text += static_cast<char>(0xE0 | (cp >> 12));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (cp >> 18));
      text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return text;
}

std::wstring utf16FromUtf8(const std::string& text) {
  std::wstring units;
  forEachCodePoint(text, [&](uint32_t cp) {
    if (cp < 0x10000) {
      units.push_back(static_cast<wchar_t>(cp));
    } else {
      units.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  });
  return units;
}

}  // namespace win32
