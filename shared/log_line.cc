/*
 * Writes short log lines to standard output, reading the quiet setting once, at the first.
 */
#include "log_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool quietFrom(const char* value) {
  if (value == nullptr) return false;
  static const char* const kOff[] = {"", "0", "false", "no", "off"};
  for (const char* off : kOff) {
    size_t i = 0;
    while (value[i] != '\0' && off[i] != '\0' &&
           std::tolower(static_cast<unsigned char>(value[i])) == off[i]) {
      ++i;
    }
    // Both must end together: "of" stops short of "off", so it means quiet.
    if (value[i] == '\0' && off[i] == '\0') return false;
  }
  return true;
}

void writeLogLine(const char* text) {
  static const bool on = !quietFrom(std::getenv("OMBRIX_QUIET"));
  if (!on) return;
  char line[128];
  // Leaves a byte for the newline: a 200-byte text is cut to 127.
  const size_t length = std::min(std::strlen(text), sizeof line - 1);
  std::memcpy(line, text, length);
  line[length] = '\n';
  std::fwrite(line, 1, length + 1, stdout);
  std::fflush(stdout);
}
