#include "sway_stacking.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace desktop {
namespace wayland {
namespace {

using nlohmann::json;

// i3's IPC, which sway speaks: "i3-ipc", then the payload's length and the
// message's type, in the host's byte order.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t kGetTree = 4;
// A tree larger than this is not read (sway's for thousands of windows is a
// few megabytes).
constexpr uint32_t kLargestTree = 64u << 20;
// Containers nest no deeper than this in any tree sway makes.
constexpr int kDeepest = 256;

// The layers sway draws, bottom to top.
constexpr uint64_t kTiled = 0, kFloating = 1, kFullscreen = 2;

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds wait)
      : end_(std::chrono::steady_clock::now() + wait) {}
  // Waits for `events` on `fd` until the deadline; false when it passed.
  bool wait(int fd, short events) const {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, events, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) return false;
    }
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

bool writeAll(int fd, const char* data, size_t size, const Deadline& d) {
  while (size > 0) {
    if (!d.wait(fd, POLLOUT)) return false;
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* data, size_t size, const Deadline& d) {
  while (size > 0) {
    if (!d.wait(fd, POLLIN)) return false;
    const ssize_t n = recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// sway's get_tree answer, or empty.
std::string askTree(const char* path, std::chrono::milliseconds wait) {
  sockaddr_un address{};
  if (std::strlen(path) >= sizeof address.sun_path) return {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  const Deadline deadline(wait);
  std::string tree;
  char header[sizeof kMagic + 8];
  std::memcpy(header, kMagic, sizeof kMagic);
  const uint32_t empty = 0;
  std::memcpy(header + sizeof kMagic, &empty, 4);
  std::memcpy(header + sizeof kMagic + 4, &kGetTree, 4);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address),
              sizeof address) == 0 &&
      writeAll(fd, header, sizeof header, deadline) &&
      readAll(fd, header, sizeof header, deadline) &&
      std::memcmp(header, kMagic, sizeof kMagic) == 0) {
    uint32_t length, type;
    std::memcpy(&length, header + sizeof kMagic, 4);
    std::memcpy(&type, header + sizeof kMagic + 4, 4);
    if (type == kGetTree && length <= kLargestTree) {
      tree.resize(length);
      if (!readAll(fd, tree.data(), length, deadline)) tree.clear();
    }
  }
  close(fd);
  return tree;
}

// Walks `node`, giving each X window in it its rank: its layer above all,
// then, among floating ones, its place in the floating lists (the last is
// drawn on top). Outputs and workspaces say fullscreen_mode too; only a
// window's container being fullscreen puts it above the rest.
void rank(const json& node, uint64_t layer, bool floating, int depth,
          uint64_t* floatingCount,
          std::unordered_map<uint32_t, uint64_t>* ranks) {
  if (depth > kDeepest || !node.is_object()) return;
  const auto type = node.find("type");
  const bool container = type != node.end() && type->is_string() &&
                         (*type == "con" || *type == "floating_con");
  const auto fullscreen = node.find("fullscreen_mode");
  if (container && fullscreen != node.end() &&
      fullscreen->is_number_integer() && fullscreen->get<int64_t>() != 0) {
    layer = kFullscreen;
  }
  const auto window = node.find("window");
  if (window != node.end() && window->is_number_unsigned() &&
      window->get<uint64_t>() <= UINT32_MAX) {
    const uint64_t order = floating ? ++*floatingCount : 0;
    (*ranks)[static_cast<uint32_t>(window->get<uint64_t>())] =
        layer << 48 | order;
  }
  const auto children = node.find("nodes");
  if (children != node.end() && children->is_array()) {
    for (const json& child : *children) {
      rank(child, layer, floating, depth + 1, floatingCount, ranks);
    }
  }
  const auto floatingChildren = node.find("floating_nodes");
  if (floatingChildren != node.end() && floatingChildren->is_array()) {
    for (const json& child : *floatingChildren) {
      rank(child, std::max(layer, kFloating), true, depth + 1, floatingCount,
           ranks);
    }
  }
}

// Notes each X window in `node` (on a workspace shown or not) in *shown.
void noteShown(const json& node, bool onShown, int depth,
               std::unordered_map<uint32_t, bool>* shown) {
  if (depth > kDeepest || !node.is_object()) return;
  const auto window = node.find("window");
  if (window != node.end() && window->is_number_unsigned() &&
      window->get<uint64_t>() <= UINT32_MAX) {
    (*shown)[static_cast<uint32_t>(window->get<uint64_t>())] = onShown;
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto list = node.find(children);
    if (list == node.end() || !list->is_array()) continue;
    for (const json& child : *list) noteShown(child, onShown, depth + 1, shown);
  }
}

// The native window in `node` whose container has the id `id`.
std::optional<NativeWindow> findNative(const json& node, uint32_t id,
                                       int depth) {
  if (depth > kDeepest || !node.is_object()) return std::nullopt;
  const auto own = node.find("id");
  if (own != node.end() && own->is_number_unsigned() &&
      own->get<uint64_t>() == id) {
    // A view has a shell; an X window's says "xwayland" and names its
    // window, a split container has none.
    const auto shell = node.find("shell");
    const auto window = node.find("window");
    const bool xWindow = window != node.end() && window->is_number();
    if (shell == node.end() || !shell->is_string() || *shell == "xwayland" ||
        xWindow) {
      return std::nullopt;
    }
    NativeWindow found;
    const auto appId = node.find("app_id");
    if (appId != node.end() && appId->is_string()) {
      found.appId = appId->get<std::string>();
    }
    const auto name = node.find("name");
    if (name != node.end() && name->is_string()) {
      found.title = name->get<std::string>();
    }
    return found;
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto list = node.find(children);
    if (list == node.end() || !list->is_array()) continue;
    for (const json& child : *list) {
      if (auto found = findNative(child, id, depth + 1)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string swayTree(std::chrono::milliseconds wait) {
  const char* socket = std::getenv("SWAYSOCK");
  if (socket == nullptr || *socket == '\0') return {};
  return askTree(socket, wait);
}

std::unordered_map<uint32_t, bool> shownOfTree(const std::string& tree) {
  std::unordered_map<uint32_t, bool> shown;
  const json root = json::parse(tree, nullptr, false);
  const auto outputs = root.is_object() ? root.find("nodes") : root.end();
  if (root.is_discarded() || outputs == root.end() || !outputs->is_array()) {
    return shown;
  }
  // The root's children are the outputs, theirs the workspaces.
  for (const json& output : *outputs) {
    if (!output.is_object()) continue;
    const auto current = output.find("current_workspace");
    const auto workspaces = output.find("nodes");
    if (workspaces == output.end() || !workspaces->is_array()) continue;
    for (const json& workspace : *workspaces) {
      if (!workspace.is_object()) continue;
      const auto name = workspace.find("name");
      const bool onShown = current != output.end() && current->is_string() &&
                           name != workspace.end() && *name == *current;
      noteShown(workspace, onShown, 2, &shown);
    }
  }
  return shown;
}

std::optional<NativeWindow> nativeWindowOfTree(const std::string& tree,
                                               uint32_t id) {
  const json root = json::parse(tree, nullptr, false);
  if (root.is_discarded()) return std::nullopt;
  return findNative(root, id, 0);
}

std::optional<NativeWindow> swayNativeWindow(uint32_t id,
                                             std::chrono::milliseconds wait) {
  return nativeWindowOfTree(swayTree(wait), id);
}

std::unordered_map<uint32_t, uint64_t> stackingOfTree(const std::string& tree) {
  std::unordered_map<uint32_t, uint64_t> ranks;
  const json root = json::parse(tree, nullptr, false);
  if (root.is_discarded()) return ranks;
  uint64_t floatingCount = 0;
  rank(root, kTiled, false, 0, &floatingCount, &ranks);
  return ranks;
}

void orderByStacking(std::vector<Window>& windows,
                     const std::unordered_map<uint32_t, uint64_t>& ranks) {
  if (ranks.empty()) return;
  const auto rankOf = [&](const Window& w) {
    const auto found = ranks.find(w.handle);
    return found != ranks.end() ? found->second : kTiled;
  };
  std::stable_sort(
      windows.begin(), windows.end(),
      [&](const Window& a, const Window& b) { return rankOf(a) > rankOf(b); });
}

}  // namespace wayland
}  // namespace desktop
