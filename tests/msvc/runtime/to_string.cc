// std::to_string of the integers, which libc++ declares and its library
// defines.
#include <cstdio>
#include <string>

// The macro also opens libc++'s inline ABI namespace, so these definitions match the symbols its
// header declares.
_LIBCPP_BEGIN_NAMESPACE_STD
namespace {
template <typename T>
string decimal(const char* format, T value) {
  // The longest results, -9223372036854775808 and 18446744073709551615, take 20 characters and a
  // terminator, 21 bytes, so nothing is cut off.
  char text[24];
  const int length = snprintf(text, sizeof text, format, value);
  return string(text, static_cast<size_t>(length));
}
}  // namespace

string to_string(int v) { return decimal("%d", v); }
string to_string(unsigned v) { return decimal("%u", v); }
string to_string(long v) { return decimal("%ld", v); }
string to_string(unsigned long v) { return decimal("%lu", v); }
string to_string(long long v) { return decimal("%lld", v); }
string to_string(unsigned long long v) { return decimal("%llu", v); }
_LIBCPP_END_NAMESPACE_STD
