// The module's log lines on standard output.
#pragma once

// Writes `text` and a newline to standard output as one write, unless
// OMBRIX_QUIET is set to anything but "" or "0" (for tools whose standard
// output is their result). The host's standard output is unbuffered: a
// line written in pieces could be split by one the host writes at the same
// moment on another thread.
void writeLogLine(const char* text);
