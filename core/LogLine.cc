/*
 * Writes one flushed line to stdout unless OMBRIX_QUIET, read once at the first call, silences it.
 */
#include "LogLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void writeLogLine(const char* text) {
  static const bool on = [] {
    const char* quiet = std::getenv("OMBRIX_QUIET");
    return quiet == nullptr || *quiet == '\0' || std::strcmp(quiet, "0") == 0;
  }();
  if (!on) return;
  char line[128];
  // A 200-byte text is cut to 127, leaving room for the newline.
  const size_t length = std::min(std::strlen(text), sizeof line - 1);
  std::memcpy(line, text, length);
  line[length] = '\n';
  std::fwrite(line, 1, length + 1, stdout);
  std::fflush(stdout);
}
