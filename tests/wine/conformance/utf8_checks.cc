// utf8ToWide against kernel32's own MultiByteToWideChar, on the table the
// stand-in's tests use.
#include <windows.h>

#include "check.h"
#include "save_image.h"
#include "suites.h"
#include "utf8_cases.h"

namespace {

// The platform's conversion in one call of the right size.
std::wstring platformConversion(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

}  // namespace

void checkUtf8ToWide() {
  check::section("utf8ToWide");
  for (const utf8_cases::Case& c : utf8_cases::kCases) {
    const std::u16string wine = c.wine ? c.wine : c.want;
    CHECK_EQ(utf8ToWide(c.in), platformConversion(c.in), c.name);
    CHECK_EQ(utf8ToWide(c.in), std::wstring(wine.begin(), wine.end()), c.name);
  }
  CHECK_EQ(utf8ToWide(std::string("ab\0cd", 5)), std::wstring(L"ab"),
           "stops at the first NUL");
}
