#include "restore_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace desktop {
namespace wayland {
namespace {

// Bounds of what is read: the file, and the token on its first line.
constexpr off_t kMaxFileBytes = 4096;
constexpr size_t kMaxTokenBytes = 512;

// Where the portal's restore token is kept: $XDG_STATE_HOME/ombrix, else
// ~/.local/state/ombrix.
std::string tokenPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string dir;
  if (state != nullptr && *state == '/') {
    dir = state;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    dir = std::string(home) + "/.local/state";
  }
  return dir + "/ombrix/screencast-restore-token";
}

// Makes each missing directory of `path`'s parent, readable by the user
// alone.
void makeParents(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos;
       at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0700);
  }
}

// Whether `token` can go out as a D-Bus string and back as one line:
// well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF), no control characters, and not too long.
bool sendable(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(token.data());
  const auto* end = p + token.size();
  while (p < end) {
    const unsigned char c = *p++;
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      continue;
    }
    int more;
    uint32_t code, least;
    if (c >= 0xc2 && c <= 0xdf) {
      more = 1, code = c & 0x1f, least = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
      more = 2, code = c & 0x0f, least = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
      more = 3, code = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xc0) != 0x80) return false;
      code = (code << 6) | (*p & 0x3f);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ||
        (code >= 0x80 && code < 0xa0)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string readRestoreToken() {
  const std::string path = tokenPath();
  if (path.empty()) return {};
  // Not through a link, and not waiting on a FIFO's writer.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  std::vector<char> bytes;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size <= kMaxFileBytes) {
    bytes.resize(kMaxFileBytes);
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  std::string token(bytes.begin(), bytes.end());
  token = token.substr(0, token.find('\n'));
  if (!token.empty() && token.back() == '\r') token.pop_back();
  return sendable(token) ? token : std::string();
}

void writeRestoreToken(const std::string& token) {
  const std::string path = tokenPath();
  if (path.empty() || !sendable(token)) return;
  makeParents(path);
  // A fresh file (mkostemp makes it exclusively, mode 0600), renamed over
  // the token's name: rename replaces whatever is there, a link included,
  // without following it.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return;
  const std::string line = token + "\n";
  const bool written =
      fchmod(fd, 0600) == 0 && ::write(fd, line.data(), line.size()) ==
                                   static_cast<ssize_t>(line.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed ||
      std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

void forgetRestoreToken() {
  const std::string path = tokenPath();
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace wayland
}  // namespace desktop
