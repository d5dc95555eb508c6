// Reads version-1 scene files. Every field but screen.width and
// screen.height is optional; a field of the wrong type, out of its range or
// not in the format (a misspelt key, an unknown fault) is an error that
// names the field, never a silent default.
#include <algorithm>
#include <initializer_list>
#include <limits>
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
    "raise CGWindowListCopyWindowInfo",
    "raise CGWindowListCreateImage",
    "bad_alloc CGWindowListCopyWindowInfo",
    "bad_alloc CGWindowListCreateImage"};

// The calls a scene can slow down.
constexpr std::initializer_list<const char*> kDelayedCalls = {
    "BitBlt", "CGWindowListCopyWindowInfo", "CGWindowListCreateImage"};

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
  onlyKeys(v, p,
           {"handle", "className", "title", "owner", "left", "top", "width",
            "height", "enabled", "visible", "exStyle", "color", "pointBounds",
            "sharingState"});
  optional(v, "handle", p, [&](auto& j, auto f) { w.handle = handle(j, f); });
  optional(v, "className", p,
           [&](auto& j, auto f) { w.className = text(j, f); });
  optional(v, "title", p, [&](auto& j, auto f) { w.title = text(j, f); });
  optional(v, "owner", p, [&](auto& j, auto f) { w.owner = text(j, f); });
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
  optional(v, "sharingState", p, [&](auto& j, auto f) {
    if (j.is_null()) {
      w.sharingState.reset();
    } else {
      w.sharingState = static_cast<int32_t>(integer(j, f, 0, 2));
    }
  });
  return w;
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
  onlyKeys(doc, "", {"version", "screen", "desktopRect", "windows", "faults"});
  optional(doc, "version", "", [&](auto& j, auto f) {
    if (!j.is_number_integer() || j.template get<int64_t>() != 1) {
      throw FieldError(f, "expected 1, got " + j.dump());
    }
  });
  Scene scene;
  const json* screen = member(doc, "screen");
  if (!screen) throw FieldError("screen", "missing");
  object(*screen, "screen");
  onlyKeys(*screen, "screen.",
           {"left", "top", "width", "height", "bitsPerPixel", "background"});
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

// The parser's account of what is wrong, without its own prefix
// ("[json.exception.parse_error.101] parse error at line 1, column 2: ").
std::string syntaxError(const json::parse_error& e) {
  const std::string what = e.what();
  const size_t start = what.find("parse error");
  const size_t colon = what.find(": ", start == std::string::npos ? 0 : start);
  return colon == std::string::npos ? what : what.substr(colon + 2);
}

}  // namespace

std::optional<Scene> parseScene(const std::string& text,
                                const std::string& source, std::string* error) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    *error = "scene file " + source + ": not valid JSON at " +
             position(text, e.byte) + ": " + syntaxError(e);
    return std::nullopt;
  }
  try {
    return parseDocument(doc);
  } catch (const std::exception& e) {
    *error = "scene file " + source + ": " + e.what();
    return std::nullopt;
  }
}

}  // namespace desktop
