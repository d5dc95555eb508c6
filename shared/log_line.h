// The module's log lines on standard output. One source, compiled into each
// build: the two stay separate modules.
#pragma once

// Writes `text` and a newline to standard output as one write, unless
// OMBRIX_QUIET says quiet (for tools whose standard output is their
// result): any value but "", "0", "false", "no" or "off" (in any case).
// The host's standard output is unbuffered: a line written in pieces could
// be split by one the host writes at the same moment on another thread.
void writeLogLine(const char* text);

// Whether an OMBRIX_QUIET of `value` (null when unset) turns the lines off.
bool quietFrom(const char* value);
