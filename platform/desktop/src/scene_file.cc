// Reads scene files, version 1 or 2 (which adds monitors). Every field but
// screen.width and screen.height is optional; a field of the wrong type, out of
// its range or not in the format (a misspelt key, an unknown fault) is an error
// that names the field, never a silent default.
#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "desktop/scene.h"

namespace desktop {
namespace {

using nlohmann::json;

// Thrown inside the parser with the path of the offending field.
struct FieldError : std::runtime_error {
  FieldError(const std::string& field, const std::string& what)
      : std::runtime_error("field \"" + field + "\": " + what) {}
};

// Levenshtein distance, for suggesting the key a misspelt one meant.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "unknown <what>", with the closest of `known` when it is near enough to
// be what was meant: at most two edits, and fewer than half the name.
std::string unknown(const std::string& what, const std::string& name,
                    std::initializer_list<const char*> known) {
  std::string message = "unknown " + what;
  const char* best = nullptr;
  size_t bestDistance = std::min<size_t>(3, (name.size() + 1) / 2);
  for (const char* k : known) {
    const size_t d = editDistance(name, k);
    if (d < bestDistance) best = k, bestDistance = d;
  }
  if (best != nullptr)
    message += std::string("; did you mean \"") + best + "\"?";
  return message;
}

// Refuses any key of `obj` (at `path`, ending in "." or empty) that the
// format does not have.
void onlyKeys(const json& obj, const std::string& path,
              std::initializer_list<const char*> keys) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const bool known = std::any_of(
        keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; });
    if (!known)
      throw FieldError(path + it.key(), unknown("key", it.key(), keys));
  }
}

// The calls a scene can make fail: those of the Win32 stand-in, then those
// of the macOS one (each documented in its README), whose `+[Class alloc]`
// names any class.
constexpr std::initializer_list<const char*> kFailingCalls = {
    "GetDC",
    "CreateCompatibleDC",
    "CreateCompatibleBitmap",
    "SelectObject",
    "BitBlt",
    "GetDIBits",
    "GetWindow",
    "GetWindowRect",
    "GetClassNameA",
    "GetClassNameW",
    "IsWindowEnabled",
    "IsWindowVisible",
    "GetWindowLongA",
    "SetWindowLongA",
    "SetLayeredWindowAttributes",
    "MoveWindow",
    "GlobalAlloc",
    "GlobalLock",
    "CreateStreamOnHGlobal",
    "CGWindowListCopyWindowInfo",
    "CGWindowListCreateImage",
    "CGRectMakeWithDictionaryRepresentation",
    "-[NSBitmapImageRep initWithCGImage:]",
    "CGGetActiveDisplayList",
    "CGDisplayCopyDisplayMode",
    "CGDisplayCreateImageForRect",
    "CGPreflightScreenCaptureAccess",
    "CGImageDestinationCreateWithData",
    "CGImageDestinationFinalize",
    "NSRunningApplication",
    "raise CGWindowListCopyWindowInfo",
    "raise CGWindowListCreateImage",
    "bad_alloc CGWindowListCopyWindowInfo",
    "bad_alloc CGWindowListCreateImage"};

// The calls a scene can slow down.
constexpr std::initializer_list<const char*> kDelayedCalls = {
    "BitBlt", "CGWindowListCopyWindowInfo", "CGWindowListCreateImage",
    "ReplaceFileW"};

bool isAllocFault(const std::string& name) {
  const std::string prefix = "+[", suffix = " alloc]";
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string cls =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(cls.begin(), cls.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9') || c == '_';
  });
}

std::string failingCall(const json& v, const std::string& field) {
  if (!v.is_string()) throw FieldError(field, "expected a call's name");
  const std::string name = v.get<std::string>();
  const bool known = isAllocFault(name) ||
                     std::any_of(kFailingCalls.begin(), kFailingCalls.end(),
                                 [&](const char* k) { return name == k; });
  if (!known) {
    throw FieldError(field,
                     unknown("fault \"" + name + "\"", name, kFailingCalls));
  }
  return name;
}

const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

int64_t integer(const json& v, const std::string& field, int64_t lo,
                int64_t hi) {
  if (!v.is_number_integer()) throw FieldError(field, "expected an integer");
  int64_t n = v.is_number_unsigned()
                  ? static_cast<int64_t>(std::min<uint64_t>(
                        v.get<uint64_t>(), std::numeric_limits<int64_t>::max()))
                  : v.get<int64_t>();
  if (n < lo || n > hi) {
    throw FieldError(field, "expected an integer from " + std::to_string(lo) +
                                " to " + std::to_string(hi));
  }
  return n;
}

int32_t int32(const json& v, const std::string& field) {
  return static_cast<int32_t>(integer(v, field, INT32_MIN, INT32_MAX));
}

double number(const json& v, const std::string& field) {
  if (!v.is_number()) throw FieldError(field, "expected a number");
  return v.get<double>();
}

bool boolean(const json& v, const std::string& field) {
  if (!v.is_boolean()) throw FieldError(field, "expected true or false");
  return v.get<bool>();
}

std::string text(const json& v, const std::string& field) {
  if (!v.is_string()) throw FieldError(field, "expected a string");
  return v.get<std::string>();
}

const json& object(const json& v, const std::string& field) {
  if (!v.is_object()) throw FieldError(field, "expected an object");
  return v;
}

const json& array(const json& v, const std::string& field) {
  if (!v.is_array()) throw FieldError(field, "expected an array");
  return v;
}

Color color(const json& v, const std::string& field) {
  if (!v.is_array() || v.size() != 3) {
    throw FieldError(field, "expected [red, green, blue]");
  }
  Color c;
  c.r = static_cast<uint8_t>(integer(v[0], field + "[0]", 0, 255));
  c.g = static_cast<uint8_t>(integer(v[1], field + "[1]", 0, 255));
  c.b = static_cast<uint8_t>(integer(v[2], field + "[2]", 0, 255));
  return c;
}

// A handle is the 32 bits of a window handle: its unsigned value or the
// negative number with the same bits.
uint32_t handle(const json& v, const std::string& field) {
  int64_t n = integer(v, field, INT32_MIN, UINT32_MAX);
  if (n == 0) throw FieldError(field, "a window handle cannot be 0");
  return static_cast<uint32_t>(n);
}

template <typename Fn>
void optional(const json& obj, const char* key, const std::string& path,
              Fn&& assign) {
  if (const json* v = member(obj, key)) assign(*v, path + key);
}

Window parseWindow(const json& v, const std::string& path) {
  object(v, path);
  Window w;
  const std::string p = path + ".";
  onlyKeys(v, p, {"handle",    "className",    "title",       "owner",
                  "ownerPid",  "ownerPath",    "left",        "top",
                  "width",     "height",       "enabled",     "visible",
                  "exStyle",   "color",        "pointBounds", "sharingState",
                  "minimized", "maximized",    "fullscreen",  "focused",
                  "workspace", "ownerBundleId"});
  optional(v, "handle", p, [&](auto& j, auto f) { w.handle = handle(j, f); });
  optional(v, "className", p,
           [&](auto& j, auto f) { w.className = text(j, f); });
  optional(v, "title", p, [&](auto& j, auto f) { w.title = text(j, f); });
  optional(v, "owner", p, [&](auto& j, auto f) { w.owner = text(j, f); });
  optional(v, "ownerPid", p,
           [&](auto& j, auto f) { w.ownerPid = integer(j, f, 1, INT32_MAX); });
  optional(v, "ownerPath", p,
           [&](auto& j, auto f) { w.ownerPath = text(j, f); });
  optional(v, "ownerBundleId", p,
           [&](auto& j, auto f) { w.ownerBundleId = text(j, f); });
  optional(v, "left", p, [&](auto& j, auto f) { w.bounds.left = int32(j, f); });
  optional(v, "top", p, [&](auto& j, auto f) { w.bounds.top = int32(j, f); });
  optional(v, "width", p, [&](auto& j, auto f) {
    w.bounds.width = static_cast<int32_t>(integer(j, f, 0, INT32_MAX));
  });
  optional(v, "height", p, [&](auto& j, auto f) {
    w.bounds.height = static_cast<int32_t>(integer(j, f, 0, INT32_MAX));
  });
  optional(v, "enabled", p,
           [&](auto& j, auto f) { w.enabled = boolean(j, f); });
  optional(v, "visible", p,
           [&](auto& j, auto f) { w.visible = boolean(j, f); });
  optional(v, "exStyle", p, [&](auto& j, auto f) {
    w.exStyle = static_cast<uint32_t>(integer(j, f, INT32_MIN, UINT32_MAX));
  });
  optional(v, "color", p, [&](auto& j, auto f) { w.color = color(j, f); });
  optional(v, "pointBounds", p, [&](auto& j, auto f) {
    object(j, f);
    onlyKeys(j, f + ".", {"x", "y", "width", "height"});
    PointBounds b;
    optional(j, "x", f + ".", [&](auto& n, auto g) { b.x = number(n, g); });
    optional(j, "y", f + ".", [&](auto& n, auto g) { b.y = number(n, g); });
    optional(j, "width", f + ".",
             [&](auto& n, auto g) { b.width = number(n, g); });
    optional(j, "height", f + ".",
             [&](auto& n, auto g) { b.height = number(n, g); });
    w.pointBounds = b;
  });
  optional(v, "minimized", p,
           [&](auto& j, auto f) { w.minimized = boolean(j, f); });
  optional(v, "maximized", p,
           [&](auto& j, auto f) { w.maximized = boolean(j, f); });
  optional(v, "fullscreen", p,
           [&](auto& j, auto f) { w.fullscreen = boolean(j, f); });
  optional(v, "focused", p,
           [&](auto& j, auto f) { w.focused = boolean(j, f); });
  optional(v, "workspace", p, [&](auto& j, auto f) {
    if (j.is_string()) {
      if (j.template get<std::string>() != "all") {
        throw FieldError(f, "expected \"all\" or an integer from 0 to " +
                                std::to_string(INT32_MAX));
      }
      w.workspace = kAllWorkspaces;
    } else {
      w.workspace = static_cast<uint32_t>(integer(j, f, 0, INT32_MAX));
    }
  });
  optional(v, "sharingState", p, [&](auto& j, auto f) {
    if (j.is_null()) {
      w.sharingState.reset();
    } else {
      w.sharingState = static_cast<int32_t>(integer(j, f, 0, 2));
    }
  });
  return w;
}

Rect rect(const json& v, const std::string& path) {
  object(v, path);
  const std::string p = path + ".";
  onlyKeys(v, p, {"left", "top", "width", "height"});
  Rect r;
  for (const char* key : {"width", "height"}) {
    if (!member(v, key)) throw FieldError(p + key, "missing");
  }
  optional(v, "left", p, [&](auto& j, auto f) { r.left = int32(j, f); });
  optional(v, "top", p, [&](auto& j, auto f) { r.top = int32(j, f); });
  r.width =
      static_cast<int32_t>(integer(v["width"], p + "width", 1, INT32_MAX));
  r.height =
      static_cast<int32_t>(integer(v["height"], p + "height", 1, INT32_MAX));
  return r;
}

// A monitor of a version-2 scene: its place as a window's is given, and
// what the display says of it.
Monitor parseMonitor(const json& v, const std::string& path, size_t index) {
  object(v, path);
  const std::string p = path + ".";
  onlyKeys(v, p,
           {"name", "left", "top", "width", "height", "workArea", "scale",
            "refreshRate", "rotation", "primary"});
  Monitor m;
  m.name = "Monitor " + std::to_string(index + 1);
  optional(v, "name", p, [&](auto& j, auto f) {
    m.name = text(j, f);
    if (m.name.empty()) throw FieldError(f, "a monitor's name cannot be empty");
  });
  json place = json::object();
  for (const char* key : {"left", "top", "width", "height"}) {
    if (const json* k = member(v, key)) place[key] = *k;
  }
  m.bounds = rect(place, path);
  optional(v, "workArea", p, [&](auto& j, auto f) { m.workArea = rect(j, f); });
  optional(v, "scale", p, [&](auto& j, auto f) {
    m.scale = number(j, f);
    if (!(m.scale >= 0.25 && m.scale <= 16)) {
      throw FieldError(f, "expected a number from 0.25 to 16");
    }
  });
  optional(v, "refreshRate", p, [&](auto& j, auto f) {
    if (j.is_null()) return;
    m.refreshRate = number(j, f);
    if (!(*m.refreshRate > 0 && *m.refreshRate <= 1000)) {
      throw FieldError(f, "expected a number above 0, at most 1000, or null");
    }
  });
  optional(v, "rotation", p, [&](auto& j, auto f) {
    const int64_t r = integer(j, f, 0, 270);
    if (r % 90 != 0) throw FieldError(f, "expected 0, 90, 180 or 270");
    m.rotation = static_cast<int>(r);
  });
  optional(v, "primary", p,
           [&](auto& j, auto f) { m.primary = boolean(j, f); });
  // The device pixels of a rotated monitor run across its screen rectangle.
  const bool across = m.rotation == 90 || m.rotation == 270;
  const double pixelWidth =
      std::round((across ? m.bounds.height : m.bounds.width) * m.scale);
  const double pixelHeight =
      std::round((across ? m.bounds.width : m.bounds.height) * m.scale);
  if (pixelWidth > INT32_MAX || pixelHeight > INT32_MAX) {
    throw FieldError(p + "scale",
                     "makes the monitor more than 2147483647 pixels across");
  }
  m.pixelWidth = static_cast<int32_t>(pixelWidth);
  m.pixelHeight = static_cast<int32_t>(pixelHeight);
  return m;
}

std::vector<Monitor> parseMonitors(const json& v, const std::string& path) {
  array(v, path);
  if (v.empty()) throw FieldError(path, "expected at least one monitor");
  std::vector<Monitor> monitors;
  std::set<std::string> names;
  size_t primaries = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string field = path + "[" + std::to_string(i) + "]";
    monitors.push_back(parseMonitor(v[i], field, i));
    if (!names.insert(monitors.back().name).second) {
      throw FieldError(field + ".name",
                       "\"" + monitors.back().name + "\" is another's name");
    }
    if (monitors.back().primary && ++primaries > 1) {
      throw FieldError(field + ".primary", "another monitor is the primary");
    }
  }
  // Without one marked, the first is the primary, as a display has one.
  if (primaries == 0) monitors.front().primary = true;
  return monitors;
}

Faults parseFaults(const json& v) {
  object(v, "faults");
  onlyKeys(v, "faults.", {"fail", "delayMs", "vanishing"});
  Faults faults;
  optional(v, "fail", "faults.", [&](auto& j, auto f) {
    array(j, f);
    for (size_t i = 0; i < j.size(); ++i) {
      faults.failing.insert(
          failingCall(j[i], f + "[" + std::to_string(i) + "]"));
    }
  });
  optional(v, "delayMs", "faults.", [&](auto& j, auto f) {
    object(j, f);
    for (auto it = j.begin(); it != j.end(); ++it) {
      const bool known =
          std::any_of(kDelayedCalls.begin(), kDelayedCalls.end(),
                      [&](const char* k) { return it.key() == k; });
      if (!known) {
        throw FieldError(f + "." + it.key(),
                         unknown("delayed call \"" + it.key() + "\"", it.key(),
                                 kDelayedCalls));
      }
      faults.delayMs[it.key()] =
          static_cast<uint32_t>(integer(*it, f + "." + it.key(), 0, 60000));
    }
  });
  optional(v, "vanishing", "faults.", [&](auto& j, auto f) {
    array(j, f);
    for (size_t i = 0; i < j.size(); ++i) {
      faults.vanishing.insert(handle(j[i], f + "[" + std::to_string(i) + "]"));
    }
  });
  return faults;
}

// Windows without a handle get distinct even values above every given one's
// neighbourhood, the way the platform hands out handles.
void assignHandles(std::vector<Window>& windows) {
  std::set<uint32_t> used;
  for (const Window& w : windows) {
    if (w.handle != 0) used.insert(w.handle);
  }
  uint32_t next = 0x10010;
  for (Window& w : windows) {
    if (w.handle != 0) continue;
    while (used.count(next)) next += 2;
    w.handle = next;
    used.insert(next);
  }
}

Scene parseDocument(const json& doc) {
  object(doc, "(top level)");
  onlyKeys(
      doc, "",
      {"version", "screen", "desktopRect", "windows", "monitors", "faults"});
  int64_t version = 1;
  optional(doc, "version", "", [&](auto& j, auto f) {
    if (!j.is_number_integer() || j.template get<int64_t>() < 1 ||
        j.template get<int64_t>() > 2) {
      throw FieldError(f, "expected 1 or 2, got " + j.dump());
    }
    version = j.template get<int64_t>();
  });
  Scene scene;
  const json* screen = member(doc, "screen");
  if (!screen) throw FieldError("screen", "missing");
  object(*screen, "screen");
  onlyKeys(*screen, "screen.",
           {"left", "top", "width", "height", "bitsPerPixel", "background",
            "currentWorkspace"});
  const json* width = member(*screen, "width");
  const json* height = member(*screen, "height");
  if (!width) throw FieldError("screen.width", "missing");
  if (!height) throw FieldError("screen.height", "missing");
  scene.screen.width =
      static_cast<int32_t>(integer(*width, "screen.width", 0, INT32_MAX));
  scene.screen.height =
      static_cast<int32_t>(integer(*height, "screen.height", 0, INT32_MAX));
  optional(*screen, "left", "screen.",
           [&](auto& j, auto f) { scene.screen.left = int32(j, f); });
  optional(*screen, "top", "screen.",
           [&](auto& j, auto f) { scene.screen.top = int32(j, f); });
  optional(*screen, "bitsPerPixel", "screen.", [&](auto& j, auto f) {
    int64_t bpp = integer(j, f, 16, 32);
    if (bpp != 16 && bpp != 24 && bpp != 32) {
      throw FieldError(f, "expected 16, 24 or 32");
    }
    scene.bitsPerPixel = static_cast<int>(bpp);
  });
  optional(*screen, "background", "screen.",
           [&](auto& j, auto f) { scene.background = color(j, f); });
  std::optional<uint32_t> currentWorkspace;
  optional(*screen, "currentWorkspace", "screen.", [&](auto& j, auto f) {
    currentWorkspace = static_cast<uint32_t>(integer(j, f, 0, INT32_MAX));
  });

  scene.desktopRight = scene.screen.width;
  scene.desktopBottom = scene.screen.height;
  optional(doc, "desktopRect", "", [&](auto& j, auto f) {
    if (!j.is_array() || j.size() != 4) {
      throw FieldError(f, "expected [left, top, right, bottom]");
    }
    scene.desktopLeft = int32(j[0], f + "[0]");
    scene.desktopTop = int32(j[1], f + "[1]");
    scene.desktopRight = int32(j[2], f + "[2]");
    scene.desktopBottom = int32(j[3], f + "[3]");
  });
  optional(doc, "monitors", "", [&](auto& j, auto f) {
    if (version < 2) throw FieldError(f, "monitors need \"version\": 2");
    scene.monitors = parseMonitors(j, f);
    // The desktop window covers the primary monitor unless given.
    if (!member(doc, "desktopRect")) {
      for (const Monitor& m : scene.monitors) {
        if (!m.primary) continue;
        scene.desktopLeft = m.bounds.left;
        scene.desktopTop = m.bounds.top;
        scene.desktopRight = static_cast<int32_t>(m.bounds.right());
        scene.desktopBottom = static_cast<int32_t>(m.bounds.bottom());
      }
    }
  });
  optional(doc, "windows", "", [&](auto& j, auto f) {
    array(j, f);
    for (size_t i = 0; i < j.size(); ++i) {
      scene.windows.push_back(
          parseWindow(j[i], f + "[" + std::to_string(i) + "]"));
    }
  });
  optional(doc, "faults", "",
           [&](auto& j, auto) { scene.faults = parseFaults(j); });
  assignHandles(scene.windows);
  // A window with a workspace is on the current one (default 0) when it is
  // that one or every one; without, the scene says nothing of it.
  for (Window& w : scene.windows) {
    if (!w.workspace) continue;
    w.onCurrentWorkspace = *w.workspace == kAllWorkspaces ||
                           *w.workspace == currentWorkspace.value_or(0);
  }
  return scene;
}

// "line L, column C" of the byte at 1-based offset `byte`: the last one the
// parser read, the end of the token it could not take. Both count from 1;
// a column counts bytes.
std::string position(const std::string& text, size_t byte) {
  const size_t end = std::min(byte == 0 ? 0 : byte - 1, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The JSON library's account of what is wrong, without its own prefixes
// ("[json.exception.parse_error.101] parse error at line 1, column 2: ").
std::string libraryMessage(const json::exception& e) {
  std::string what = e.what();
  const size_t tag = what.find("] ");
  if (what.compare(0, 1, "[") == 0 && tag != std::string::npos)
    what.erase(0, tag + 2);
  if (what.compare(0, 11, "parse error") == 0) {
    const size_t colon = what.find(": ");
    if (colon != std::string::npos) what.erase(0, colon + 2);
  }
  return what;
}

// How deep arrays and objects may nest in a scene file.
constexpr size_t kMaxDepth = 32;

// Empties `doc` one scalar or empty container at a time. The library's own
// destructor first needs a heap stack as long as the largest container,
// which memory that has run out cannot give: this needs none.
void tearDown(json& doc) {
  while (doc.is_structured() && !doc.empty()) {
    json* node = &doc;
    for (;;) {
      json* last = node->is_array()
                       ? &node->back()
                       : &node->get_ref<json::object_t&>().begin()->second;
      if (!last->is_structured() || last->empty()) break;
      node = last;
    }
    if (node->is_array()) {
      node->get_ref<json::array_t&>().pop_back();
    } else {
      json::object_t& members = node->get_ref<json::object_t&>();
      members.erase(members.begin());
    }
  }
}

// A character iterator that records how far the parser has read, so that
// a key can be placed in the text when it turns out to be a duplicate.
class TrackedChars {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedChars(const char* at, const char** reached)
      : at_(at), reached_(reached) {}
  reference operator*() const { return *at_; }
  TrackedChars& operator++() {
    *reached_ = ++at_;
    return *this;
  }
  TrackedChars operator++(int) {
    TrackedChars before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedChars& o) const { return at_ == o.at_; }
  bool operator!=(const TrackedChars& o) const { return at_ != o.at_; }

 private:
  const char* at_;
  const char** reached_;
};

// Builds the document from the parser's events, as the library's own
// reader does, but refuses a key given twice in one object (the library
// would keep the last silently) and keeps the first error the parser
// reports instead of throwing it. Iterative, like the parser: nesting
// costs heap, not stack.
class DocumentReader {
 public:
  DocumentReader(const std::string& text, const char** reached)
      : text_(text), reached_(reached) {}

  json document;
  std::string error;  // set when a handler returned false

  bool null() { return add(nullptr); }
  bool boolean(bool b) { return add(b); }
  bool number_integer(json::number_integer_t n) { return add(n); }
  bool number_unsigned(json::number_unsigned_t n) { return add(n); }
  bool number_float(json::number_float_t n, const std::string&) {
    return add(n);
  }
  bool string(std::string& s) { return add(std::move(s)); }
  bool binary(json::binary_t& b) { return add(json::binary(std::move(b))); }
  bool start_object(size_t) { return open(json::value_t::object); }
  bool start_array(size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    Frame& frame = frames_.back();
    frame.key = k;
    if (frame.container->contains(k)) {
      // The parser has just read the key's closing quote.
      const size_t read = static_cast<size_t>(*reached_ - text_.data());
      const std::string at = position(text_, read);
      error = "field \"" + path() + "\": duplicate key at " +
              at.substr(0, at.find(','));
      return false;
    }
    slot_ = &(*frame.container)[k];
    return true;
  }
  bool parse_error(size_t byte, const std::string&, const json::exception& e) {
    const std::string at = position(text_, byte);
    error = (e.id / 100 == 1 ? "not valid JSON at " : "cannot be parsed at ") +
            at + ": " + libraryMessage(e);
    return false;
  }

 private:
  struct Frame {
    json* container;
    std::string key;  // objects: the key being read
  };

  template <typename V>
  bool add(V&& v) {
    value(std::forward<V>(v));
    return true;
  }

  // Puts `v` where the document is being read; returns where it went.
  template <typename V>
  json* value(V&& v) {
    if (frames_.empty()) {
      document = json(std::forward<V>(v));
      return &document;
    }
    json* container = frames_.back().container;
    if (container->is_array()) {
      container->emplace_back(std::forward<V>(v));
      return &container->back();
    }
    *slot_ = json(std::forward<V>(v));
    return slot_;
  }
  bool open(json::value_t type) {
    // The format nests four deep; the bound keeps tearDown() short.
    if (frames_.size() == kMaxDepth) {
      error = "field \"" + path() + "\": nested more than " +
              std::to_string(kMaxDepth) + " deep";
      return false;
    }
    frames_.push_back({value(type), std::string()});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  // The field being read, as the errors of the format name fields: in an
  // array further out, its last element (the one that holds the rest); in
  // the innermost, the element about to be added.
  std::string path() const {
    std::string p;
    for (const Frame& f : frames_) {
      if (f.container->is_array()) {
        const bool innermost = &f == &frames_.back();
        p += "[" + std::to_string(f.container->size() - (innermost ? 0 : 1)) +
             "]";
      } else {
        p += (p.empty() ? "" : ".") + f.key;
      }
    }
    return p;
  }

  const std::string& text_;
  const char** reached_;
  std::vector<Frame> frames_;
  json* slot_ = nullptr;  // the member the next object value fills
};

}  // namespace

std::optional<Scene> parseScene(const std::string& text,
                                const std::string& source, std::string* error) {
  const char* reached = text.data();
  DocumentReader reader(text, &reached);
  std::optional<Scene> scene;
  // Nothing the JSON library or the allocator throws gets past here: a
  // scene that cannot be had is an error naming its file, never an abort.
  // The failure is kept, not formatted, until the document is gone and
  // memory is free again.
  std::exception_ptr failure;
  bool parsed = false;
  try {
    const TrackedChars begin(text.data(), &reached);
    const TrackedChars end(text.data() + text.size(), &reached);
    parsed = json::sax_parse(begin, end, &reader);
    if (parsed) scene = parseDocument(reader.document);
  } catch (...) {
    failure = std::current_exception();
  }
  tearDown(reader.document);
  if (scene) return scene;
  const std::string prefix = "scene file " + source + ": ";
  if (!failure) {
    *error = prefix + reader.error;
    return std::nullopt;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    *error = prefix + "too large for the memory available";
  } catch (const json::exception& e) {
    *error = prefix + libraryMessage(e);
  } catch (const std::exception& e) {
    *error = prefix + e.what();
  }
  return std::nullopt;
}

}  // namespace desktop
