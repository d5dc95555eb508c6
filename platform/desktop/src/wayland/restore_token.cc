#include "restore_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace desktop {
namespace wayland {
namespace {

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

}  // namespace

std::string readRestoreToken() {
  const std::string path = tokenPath();
  std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
  if (f == nullptr) return {};
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  std::string token = read ? line : "";
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
    token.pop_back();
  }
  return token;
}

void writeRestoreToken(const std::string& token) {
  const std::string path = tokenPath();
  if (path.empty() || token.empty()) return;
  makeParents(path);
  // Written beside and renamed over, so a reader never sees half a token.
  const std::string temporary = path + ".new";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = token + "\n";
  const bool written = ::write(fd, line.data(), line.size()) ==
                       static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
  }
}

}  // namespace wayland
}  // namespace desktop
