// UTF-8 decoding shared by the stand-in's string conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace win32 {

// Decodes the UTF-8 sequence at s[i..n) into *cp and returns its length,
// or returns the length of its maximal ill-formed subpart (at least 1) and
// sets *cp to U+FFFD, as the platform's converter does.
size_t decodeUtf8(const unsigned char* s, size_t i, size_t n, uint32_t* cp);

// Calls f(code point) for each character of UTF-8 `text`.
template <typename F>
void forEachCodePoint(const std::string& text, F&& f) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    i += decodeUtf8(s, i, text.size(), &cp);
    f(cp);
  }
}

// The UTF-8 form of the NUL-terminated UTF-16 units at `units`; a lone
// surrogate becomes U+FFFD, as Node.js writes it. How a wide file name
// becomes the host's.
std::string utf8FromUtf16(const wchar_t* units);

// The UTF-16 units of UTF-8 `text`, malformed pieces as U+FFFD.
std::wstring utf16FromUtf8(const std::string& text);

}  // namespace win32
