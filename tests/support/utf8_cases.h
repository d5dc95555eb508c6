// UTF-8 inputs and the UTF-16 units MultiByteToWideChar(CP_UTF8, 0, ...)
// gives for them, malformed ones included: the same table runs on the
// stand-in and, in the conformance program, on Wine's kernel32.
//
// `want` follows Unicode's recommended practice (each maximal subpart of an
// ill-formed sequence becomes one U+FFFD), as the stand-in does. Where Wine
// replaces differently, `wine` holds what it gives.
#pragma once

#include <string>

namespace utf8_cases {

struct Case {
  const char* name;
  std::string in;
  std::u16string want;
  const char16_t* wine = nullptr;  // null: Wine gives `want`
};

inline const Case kCases[] = {
    {"empty", "", u""},
    {"ascii", "C:\\images\\out.jpg", u"C:\\images\\out.jpg"},
    {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
    {"three-byte CJK", "\xE5\x9B\xBE\xE7\x89\x87", u"\u56FE\u7247"},
    {"emoji as a surrogate pair", "a\xF0\x9F\x98\x80z", u"a\xD83D\xDE00z"},
    {"last code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    {"stray continuation", "a\x80z", u"a\uFFFDz"},
    {"truncated sequence at the end", "ab\xE5\x9B", u"ab\uFFFD"},
    {"truncated then ascii",
     "\xE5\x9B"
     "c",
     u"\uFFFDc"},
    {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD",
     u"\uFFFD\uFFFD"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD",
     u"\uFFFD\uFFFD\uFFFD"},
    {"invalid lead byte",
     "\xFF"
     "a",
     u"\uFFFDa"},
};

}  // namespace utf8_cases
