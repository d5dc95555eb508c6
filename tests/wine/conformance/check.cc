/*
 * Keeps one tally of failures for the whole program and flushes each printed line, so a later
 * crash loses none.
 */
#include "check.h"

namespace check {

namespace {
int failed = 0;
}

void fail(const char* file, int line, const std::string& what) {
  ++failed;
  std::printf("FAILED %s:%d: %s\n", file, line, what.c_str());
  std::fflush(stdout);
}

void section(const char* title) {
  std::printf("== %s\n", title);
  std::fflush(stdout);
}

int failures() { return failed; }

}  // namespace check
