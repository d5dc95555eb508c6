// A small check harness for the conformance program: a failed check prints
// where it is and what it saw, and the run goes on; the program's exit
// status says whether any check failed.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <type_traits>

namespace check {

// Counts and prints one failed check.
void fail(const char* file, int line, const std::string& what);
// Prints the title of the group of checks that follows.
void section(const char* title);
// How many checks failed so far.
int failures();

// Numbers as numbers (bytes too), wide strings as their UTF-16 units in
// hex, anything else through its stream operator.
template <typename T>
std::string show(const T& value) {
  std::ostringstream s;
  if constexpr (std::is_arithmetic_v<T>) {
    s << +value;
  } else if constexpr (std::is_same_v<T, std::wstring>) {
    s << std::hex << "L\"";
    for (wchar_t unit : value) s << "\\x" << static_cast<unsigned>(unit);
    s << "\"";
  } else {
    s << value;
  }
  return s.str();
}

template <typename A, typename B>
std::string describe(const char* a, const char* b, const A& x, const B& y) {
  return std::string(a) + " == " + b + " (" + show(x) + " vs " + show(y) + ")";
}

}  // namespace check

// Each macro evaluates its arguments once and returns whether it passed,
// so a caller can stop early when later checks would be meaningless.
#define CHECK(cond, ...)                                                       \
  ((cond) ? true                                                               \
          : (check::fail(__FILE__, __LINE__,                                   \
                         std::string(#cond) + " " + std::string(__VA_ARGS__)), \
             false))

#define CHECK_EQ(a, b, ...)                                                \
  [&](const auto& x_, const auto& y_) {                                    \
    if (x_ == y_) return true;                                             \
    check::fail(                                                           \
        __FILE__, __LINE__,                                                \
        check::describe(#a, #b, x_, y_) + " " + std::string(__VA_ARGS__)); \
    return false;                                                          \
  }((a), (b))

#define CHECK_NEAR(a, b, tolerance, ...)                                      \
  [&](long long x_, long long y_) {                                           \
    if (x_ - y_ <= (tolerance) && y_ - x_ <= (tolerance)) return true;        \
    check::fail(__FILE__, __LINE__,                                           \
                check::describe(#a, #b, x_, y_) + " within " #tolerance " " + \
                    std::string(__VA_ARGS__));                                \
    return false;                                                             \
  }((a), (b))
