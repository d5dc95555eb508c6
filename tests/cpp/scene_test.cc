/*
 * Checks the two halves of the desktop scene code: parseScene, which turns JSON text into a scene
 * or an error string, and composeFrame, which paints a scene into a byte buffer. The parser tests
 * pass literal documents and look at the resulting fields or at the error, mostly compared whole,
 * so a change of wording there breaks them. The memory test runs the parser in child processes
 * under an address-space limit and reads the result from their exit codes. The composing tests
 * build scenes directly; one compares bytes worked out by hand, the other compares random layouts
 * with a slow per-pixel painter kept here as the reference. No test depends on state left by
 * another.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace {

using desktop::Monitor;
using desktop::parseScene;

// The empty object as the first window is the point of this input: every window field checked
// below, apart from the given handle, must come from a default. The screen gives only its size, so
// its origin, colour depth and the desktop rectangle are defaults too.
TEST(SceneFile, DefaultsEveryOptionalField) {
  std::string error;
  auto scene = parseScene(
      R"({"screen": {"width": 640, "height": 480}, "windows": [{}, {"handle": 65552}]})",
      "s.json", &error);
  ASSERT_TRUE(scene) << error;
  EXPECT_EQ(scene->screen.left, 0);
  EXPECT_EQ(scene->bitsPerPixel, 32);
  EXPECT_EQ(scene->desktopRight, 640);
  EXPECT_EQ(scene->desktopBottom, 480);
  ASSERT_EQ(scene->windows.size(), 2u);
  const desktop::Window& w = scene->windows[0];
  EXPECT_TRUE(w.enabled && w.visible);
  EXPECT_EQ(w.className, "");
  EXPECT_FALSE(w.title || w.owner);
  EXPECT_EQ(w.color, (desktop::Color{255, 255, 255}));
  // A sharingState that is left out reads as 1; an explicit null means something else, as the next
  // test shows.
  EXPECT_EQ(w.sharingState, 1);
  // Given handles are kept; defaults avoid them.
  EXPECT_EQ(scene->windows[1].handle, 65552u);
  // Zero is refused as a given handle in the error cases below, so a default may not produce it
  // either.
  EXPECT_NE(w.handle, 0u);
  EXPECT_NE(w.handle, 65552u);
}

// A handle may be written signed or unsigned. As 32 bits, -2 is 4294967296 - 2 = 4294967294, or
// 0xfffffffe, so both windows end up with the same handle, and the parser accepts that repetition.
TEST(SceneFile, HandlesNameTheSame32Bits) {
  std::string error;
  auto scene = parseScene(
      R"({"screen": {"width": 1, "height": 1}, "windows": [{"handle": -2}, {"handle": 4294967294, "sharingState": null}]})",
      "s.json", &error);
  ASSERT_TRUE(scene) << error;
  EXPECT_EQ(scene->windows[0].handle, 0xfffffffeu);
  EXPECT_EQ(scene->windows[1].handle, 0xfffffffeu);
  // Null leaves the value empty rather than falling back to the default of 1.
  EXPECT_FALSE(scene->windows[1].sharingState);
}

TEST(SceneFile, ErrorsNameTheFileAndTheField) {
  // Each text has one bad field, and the expected path shows how it is named: dots between keys,
  // and zero-based indexes in brackets. Some values sit just past a limit: 300 is above the
  // largest colour byte, 255, and 2147483648 is one more than a signed 32-bit integer holds. An
  // array of the wrong length is reported under its own name, while a bad element is reported with
  // its index.
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {R"({"screen": {"width": 1}})", "screen.height"},
      {R"({"screen": {"width": "1", "height": 1}})", "screen.width"},
      {R"({"screen": {"width": 1, "height": 1, "bitsPerPixel": 8}})",
       "screen.bitsPerPixel"},
      {R"({"screen": {"width": 1, "height": 1, "background": [1, 2]}})",
       "screen.background"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{}, {"color": [1, 2, 300]}]})",
       "windows[1].color[2]"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{"visible": 1}]})",
       "windows[0].visible"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{"handle": 0}]})",
       "windows[0].handle"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{"left": 2147483648}]})",
       "windows[0].left"},
      {R"({"screen": {"width": 1, "height": 1}, "desktopRect": [0, 0, 1]})",
       "desktopRect"},
      {R"({"screen": {"width": 1, "height": 1}, "faults": {"fail": [3]}})",
       "faults.fail[0]"},
  };
  for (const auto& tc : cases) {
    std::string error;
    EXPECT_FALSE(parseScene(tc.text, "/tmp/bad.json", &error)) << tc.text;
    EXPECT_NE(error.find("/tmp/bad.json"), std::string::npos) << error;
    // The quotes are part of the search so that the whole path has to match. Without them, an
    // error about "desktopRect[0]" would also satisfy a case that expects "desktopRect".
    EXPECT_NE(error.find(std::string("\"") + tc.field + "\""),
              std::string::npos)
        << error;
  }
}

// What a user who got the format wrong reads, whole.
TEST(SceneFile, MistakesAreReportedByName) {
  // A suggestion is expected only for a near miss: "windws" is offered "windows", while "depth"
  // and "ReadFile" get none. Range messages state both bounds. The scale case is about the
  // product, not the factor: 2000000000 * 2 = 4000000000 exceeds 2147483647 although 2 is an
  // allowed scale.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"screen": {"width": 1, "height": 1}, "windws": []})",
       R"(field "windws": unknown key; did you mean "windows"?)"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{"colour": [1, 2, 3]}]})",
       R"(field "windows[0].colour": unknown key; did you mean "color"?)"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{"visble": false}]})",
       R"(field "windows[0].visble": unknown key; did you mean "visible"?)"},
      {R"({"screen": {"width": 1, "height": 1, "depth": 24}})",
       R"(field "screen.depth": unknown key)"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{"pointBounds": {"w": 1}}]})",
       R"(field "windows[0].pointBounds.w": unknown key)"},
      {R"({"screen": {"width": 1, "height": 1}, "faults": {"failing": []}})",
       R"(field "faults.failing": unknown key)"},
      {R"({"screen": {"width": 1, "height": 1}, "faults": {"fail": ["BitBlit"]}})",
       R"(field "faults.fail[0]": unknown fault "BitBlit"; did you mean "BitBlt"?)"},
      {R"({"screen": {"width": 1, "height": 1}, "faults": {"fail": ["ReadFile"]}})",
       R"(field "faults.fail[0]": unknown fault "ReadFile")"},
      {R"({"screen": {"width": 1, "height": 1}, "faults": {"fail": ["+[ alloc]"]}})",
       R"(field "faults.fail[0]": unknown fault "+[ alloc]")"},
      {R"({"screen": {"width": 1, "height": 1}, "faults": {"delayMs": {"GetDC": 5}}})",
       R"(field "faults.delayMs.GetDC": unknown delayed call "GetDC")"},
      {R"({"version": 3, "screen": {"width": 1, "height": 1}})",
       R"(field "version": expected 1 or 2, got 3)"},
      {R"({"version": "1", "screen": {"width": 1, "height": 1}})",
       R"(field "version": expected 1 or 2, got "1")"},
      {R"({"screen": {"width": 1, "height": 1}, "monitors": [{"width": 1, "height": 1}]})",
       R"(field "monitors": monitors need "version": 2)"},
      {R"({"version": 2, "screen": {"width": 1, "height": 1}, "monitors": []})",
       R"(field "monitors": expected at least one monitor)"},
      {R"({"version": 2, "screen": {"width": 1, "height": 1}, "monitors": [{"width": 1}]})",
       R"(field "monitors[0].height": missing)"},
      {R"({"version": 2, "screen": {"width": 1, "height": 1}, "monitors": [{"width": 1, "height": 0}]})",
       R"(field "monitors[0].height": expected an integer from 1 to 2147483647)"},
      {R"({"version": 2, "screen": {"width": 1, "height": 1},
           "monitors": [{"name": "A", "width": 1, "height": 1}, {"name": "A", "width": 1, "height": 1}]})",
       R"(field "monitors[1].name": "A" is another's name)"},
      {R"({"version": 2, "screen": {"width": 1, "height": 1},
           "monitors": [{"width": 1, "height": 1, "primary": true}, {"width": 1, "height": 1, "primary": true}]})",
       R"(field "monitors[1].primary": another monitor is the primary)"},
      {R"({"version": 2, "screen": {"width": 1, "height": 1}, "monitors": [{"width": 1, "height": 1, "rotation": 45}]})",
       R"(field "monitors[0].rotation": expected 0, 90, 180 or 270)"},
      {R"({"version": 2, "screen": {"width": 1, "height": 1}, "monitors": [{"width": 1, "height": 1, "scale": 0}]})",
       R"(field "monitors[0].scale": expected a number from 0.25 to 16)"},
      {R"({"version": 2, "screen": {"width": 1, "height": 1}, "monitors": [{"width": 2000000000, "height": 1, "scale": 2}]})",
       R"(field "monitors[0].scale": makes the monitor more than 2147483647 pixels across)"},
      {R"({"version": 2, "screen": {"width": 1, "height": 1}, "monitors": [{"width": 1, "height": 1, "workArea": {"width": 1}}]})",
       R"(field "monitors[0].workArea.height": missing)"},
      {R"({"version": 2, "screen": {"width": 1, "height": 1}, "monitors": [{"width": 1, "height": 1, "dpi": 96}]})",
       R"(field "monitors[0].dpi": unknown key)"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{"sharingState": 7}]})",
       R"(field "windows[0].sharingState": expected an integer from 0 to 2)"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{}, {"width": -5}]})",
       R"(field "windows[1].width": expected an integer from 0 to 2147483647)"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{"height": -1}]})",
       R"(field "windows[0].height": expected an integer from 0 to 2147483647)"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{"workspace": "none"}]})",
       R"(field "windows[0].workspace": expected "all" or an integer from 0 to 2147483647)"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{"minimized": 1}]})",
       R"(field "windows[0].minimized": expected true or false)"},
      {R"({"screen": {"width": 1, "height": 1, "currentWorkspace": -1}})",
       R"(field "screen.currentWorkspace": expected an integer from 0 to 2147483647)"},
      {R"({"screen": {"width": -1, "height": 1}})",
       R"(field "screen.width": expected an integer from 0 to 2147483647)"},
  };
  for (const auto& tc : cases) {
    std::string error;
    EXPECT_FALSE(parseScene(tc.text, "/tmp/bad.json", &error)) << tc.text;
    // Equality, not a search, so the prefix, the file name and the punctuation are all fixed here.
    EXPECT_EQ(error, std::string("scene file /tmp/bad.json: ") + tc.error);
  }
}

// Version 2's monitors: the first is the primary unless one is marked, a
// rotated monitor's device pixels run across its rectangle, and the
// desktop window covers the primary unless given.
TEST(SceneFile, Version2Monitors) {
  std::string error;
  // The screen is the box around both monitors: from -800 to 1920 across is 2720, and from -600 to
  // 1080 down is 1680. The primary is listed second, so that picking the first by position would
  // be caught. It has no left or top, which therefore default to 0.
  auto scene = parseScene(
      R"({"version": 2, "screen": {"left": -800, "top": -600, "width": 2720, "height": 1680},
      "monitors": [
        {"name": "Left", "left": -800, "top": -600, "width": 800, "height": 600, "rotation": 90, "scale": 2},
        {"name": "Main", "width": 1920, "height": 1080, "primary": true, "refreshRate": 59.94,
         "workArea": {"left": 0, "top": 32, "width": 1920, "height": 1048}}]})",
      "v2.json", &error);
  ASSERT_TRUE(scene) << error;
  ASSERT_EQ(scene->monitors.size(), 2u);
  const Monitor& left = scene->monitors[0];
  EXPECT_EQ(left.name, "Left");
  EXPECT_FALSE(left.primary);
  EXPECT_EQ(left.bounds.left, -800);
  EXPECT_EQ(left.bounds.top, -600);
  // The rectangle is 800 by 600 as seen after rotation. At 90 degrees the device's width runs
  // along the 600 side, so with scale 2 the pixels are 600 * 2 = 1200 wide and 800 * 2 = 1600
  // high.
  EXPECT_EQ(left.pixelWidth, 1200);
  EXPECT_EQ(left.pixelHeight, 1600);
  // A work area and a refresh rate that are not given stay empty; no value is made up for them.
  EXPECT_FALSE(left.workArea);
  EXPECT_FALSE(left.refreshRate);
  const Monitor& main = scene->monitors[1];
  EXPECT_TRUE(main.primary);
  EXPECT_EQ(main.pixelWidth, 1920);
  ASSERT_TRUE(main.workArea);
  EXPECT_EQ(main.workArea->top, 32);
  EXPECT_EQ(main.workArea->height, 1048);
  EXPECT_DOUBLE_EQ(*main.refreshRate, 59.94);
  // The desktop rectangle follows the marked primary, from 0 to 1920, and not the screen, which
  // starts at -800.
  EXPECT_EQ(scene->desktopLeft, 0);
  EXPECT_EQ(scene->desktopRight, 1920);
  EXPECT_EQ(scene->desktopBottom, 1080);

  // This replaces the scene that the references left and main point into, so neither may be used
  // from here on. Here no monitor is named or marked: names are numbered from 1, and the first
  // monitor becomes the primary.
  scene = parseScene(R"({"version": 2, "screen": {"width": 20, "height": 10},
      "monitors": [{"width": 10, "height": 10}, {"left": 10, "width": 10, "height": 10}]})",
                     "v2.json", &error);
  ASSERT_TRUE(scene) << error;
  EXPECT_EQ(scene->monitors[0].name, "Monitor 1");
  EXPECT_TRUE(scene->monitors[0].primary);
  EXPECT_EQ(scene->monitors[1].name, "Monitor 2");
  EXPECT_FALSE(scene->monitors[1].primary);
  // The right edge is that of the primary, 10, and not that of the screen, 20.
  EXPECT_EQ(scene->desktopRight, 10);
}

TEST(SceneFile, AcceptsEveryDocumentedFaultAndVersion1) {
  std::string error;
  // The list has to grow with the set of accepted fault names, together with the count checked
  // below. The window adds values at the edge of their ranges that must still be accepted: a size
  // of 0 by 0 and the largest sharingState, 2.
  auto scene = parseScene(R"({"version": 1, "screen": {"width": 1, "height": 1},
      "faults": {"fail": ["GetDC", "CreateCompatibleDC", "CreateCompatibleBitmap",
        "SelectObject", "BitBlt", "GetDIBits", "GetWindow", "GetWindowRect",
        "GetClassNameA", "GetClassNameW", "IsWindowEnabled", "IsWindowVisible",
        "GetWindowLongA", "SetWindowLongA", "SetLayeredWindowAttributes",
        "MoveWindow", "GlobalAlloc", "GlobalLock", "CreateStreamOnHGlobal",
        "CGWindowListCopyWindowInfo", "CGWindowListCreateImage",
        "CGRectMakeWithDictionaryRepresentation",
        "-[NSBitmapImageRep initWithCGImage:]", "+[ZavOmbrixCore alloc]",
        "+[NSString alloc]", "raise CGWindowListCopyWindowInfo",
        "raise CGWindowListCreateImage", "bad_alloc CGWindowListCopyWindowInfo",
        "bad_alloc CGWindowListCreateImage"],
        "delayMs": {"BitBlt": 1, "CGWindowListCopyWindowInfo": 2,
                    "CGWindowListCreateImage": 3}},
      "windows": [{"width": 0, "height": 0, "sharingState": 2}]})",
                          "s.json", &error);
  ASSERT_TRUE(scene) << error;
  // Each of the 29 listed names must be kept as a separate entry.
  EXPECT_EQ(scene->faults.failing.size(), 29u);
  EXPECT_TRUE(scene->faults.fails("+[NSString alloc]"));
  EXPECT_EQ(scene->faults.delayFor("CGWindowListCreateImage"), 3u);
}

TEST(SceneFile, InvalidJsonGivesItsLineAndColumn) {
  // Columns count from 1 and point at the last character read. The cut-off text has 11 characters,
  // so its end is reported at column 12. In the third case the unexpected "height" starts at
  // column 24, but the error gives 31, where its closing quote stands.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\"screen\": ",
       "not valid JSON at line 1, column 12: syntax error while parsing value"
       " - unexpected end of input; expected '[', '{', or a literal"},
      {"{\n  \"screen\": {\"width\": 1, \"height\": 1},\n  \"windows\": "
       "[{},]\n}",
       "not valid JSON at line 3, column 18: syntax error while parsing value"
       " - unexpected ']'; expected '[', '{', or a literal"},
      {"{\"screen\": {\"width\": 1 \"height\": 1}}",
       "not valid JSON at line 1, column 31: syntax error while parsing object"
       " - unexpected string literal; expected '}'"},
  };
  for (const auto& tc : cases) {
    std::string error;
    EXPECT_FALSE(parseScene(tc.text, "/tmp/cut.json", &error)) << tc.text;
    EXPECT_EQ(error, std::string("scene file /tmp/cut.json: ") + tc.error);
  }
}

// What the JSON library refuses beyond syntax, and keys given twice, are
// scene errors like any other: never an exception out of the parser.
TEST(SceneFile, OutOfRangeNumbersAndDuplicateKeysAreErrors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"screen": {"width": 1, "height": 1e309}})",
       "cannot be parsed at line 1, column 39: number overflow parsing "
       "'1e309'"},
      {"{\"screen\": {\"width\": 1, \"height\": 1},\n \"windows\": "
       "[{\"pointBounds\": {\"x\": -2e400}}]}",
       "cannot be parsed at line 2, column 41: number overflow parsing "
       "'-2e400'"},
      {"{\"screen\": {\"width\": 1, \"height\": 1},\n"
       " \"screen\": {\"width\": 2, \"height\": 2}}",
       R"(field "screen": duplicate key at line 2)"},
      {"{\"screen\": {\"width\": 1, \"height\": 1}, \"windows\": [\n"
       "  {\"color\": [1, 2, 3]},\n"
       "  {\"color\": [1, 2, 3],\n"
       "   \"left\": 4, \"color\": [4, 5, 6]}]}",
       R"(field "windows[1].color": duplicate key at line 4)"},
      {R"({"screen": {"width": 1, "height": 1},
          "faults": {"delayMs": {"BitBlt": 1, "BitBlt": 2}}})",
       R"(field "faults.delayMs.BitBlt": duplicate key at line 2)"},
      // Found while reading, before the key is known to be misspelt.
      {R"({"screen": {"width": 1, "height": 1, "dpi": 1, "dpi": 2}})",
       R"(field "screen.dpi": duplicate key at line 1)"},
  };
  for (const auto& tc : cases) {
    std::string error;
    EXPECT_FALSE(parseScene(tc.text, "/tmp/twice.json", &error)) << tc.text;
    EXPECT_EQ(error, std::string("scene file /tmp/twice.json: ") + tc.error);
  }
  // The same key in different objects is no duplicate.
  std::string error;
  auto scene = parseScene(
      R"({"screen": {"width": 1, "height": 1},
          "windows": [{"left": 1, "color": [1, 1, 1]}, {"left": 2}]})",
      "ok.json", &error);
  ASSERT_TRUE(scene) << error;
  // Checks that the second "left" was read into its own window and not merely tolerated.
  EXPECT_EQ(scene->windows[1].bounds.left, 2);
}

// A document nested past the bound names the field where it went too
// deep, each array by the index of the element being read.
TEST(SceneFile, NestingTooDeepNamesTheField) {
  const auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The texts are strings built at run time, so the struct owns them; a char pointer would dangle.
  // Every text opens 33 containers, one over the bound, and the path has 32 steps, one for each
  // container already open. For example, the root object, the windows array and 31 more arrays
  // make 33, and the path is windows, [1] and thirty times [0].
  const struct {
    std::string text;
    std::string field;
  } cases[] = {
      {repeat("[", 33), repeat("[0]", 31) + "[0]"},
      {"[1, 2, " + repeat("[", 32), "[2]" + repeat("[0]", 30) + "[0]"},
      {R"({"screen": {"width": 1, "height": 1}, "windows": [{}, )" +
           repeat("[", 31),
       "windows[1]" + repeat("[0]", 30)},
      {R"({"a": )" + repeat(R"({"b": )", 32), "a" + repeat(".b", 31)},
  };
  for (const auto& tc : cases) {
    std::string error;
    EXPECT_FALSE(parseScene(tc.text, "deep.json", &error)) << tc.text;
    // The texts also stop without closing anything, so getting this message and not a syntax error
    // shows that depth is checked as each container opens.
    EXPECT_EQ(error, "scene file deep.json: field \"" + tc.field +
                         "\": nested more than 32 deep");
  }
}

// The process's address space now, in bytes, or 0 when unknown.
size_t addressSpaceInUse() {
  // Linux lists the total mapped size on the VmSize line, in units of 1024 bytes. Where the file
  // or the line does not exist, the result is 0.
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  size_t kb = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // The return value 1 means that the number was converted; on other lines the literal prefix
    // fails to match and nothing is stored.
    if (std::sscanf(line, "VmSize: %zu kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb * 1024;
}

// The values start at 10 to stay apart from exit code 1, which parseWithSpare uses when the limit
// cannot be set or the window count is wrong.
enum MemoryOutcome { kParsed = 10, kOutOfMemory, kOtherError };

// Parses `text` with `spareMb` megabytes of address space beyond what the
// process has, and ends the process with how that went.
[[noreturn]] void parseWithSpare(const std::string& text, size_t windows,
                                 size_t spareMb) {
  // RLIMIT_AS bounds the whole address space and not just new memory, so what is already mapped
  // has to be added. The shift turns megabytes into bytes: 3 << 20 is 3145728.
  const rlim_t limit = addressSpaceInUse() + (spareMb << 20);
  // The hard limit is lowered along with the soft one, and an ordinary process cannot raise it
  // again. This function must therefore run only in a process that can be thrown away.
  const rlimit r = {limit, limit};
  if (setrlimit(RLIMIT_AS, &r) != 0) _exit(1);
  std::string error;
  auto scene = parseScene(text, "big.json", &error);
  // _exit ends the process at once, without destroying the scene or running exit handlers, so the
  // exit code reflects the parse alone.
  if (scene) _exit(scene->windows.size() == windows ? kParsed : 1);
  // Only the exact out-of-memory message counts. A different error means the shortage was mistaken
  // for something else, and the test rejects it.
  _exit(error == "scene file big.json: too large for the memory available"
            ? kOutOfMemory
            : kOtherError);
}

// Reading a scene under an address-space limit, at every limit from none
// to spare up to enough: each run ends with the scene or with an error
// naming the file, never an exception out of the parser or an abort (the
// library's destructor alone needs memory for a large document).
TEST(SceneFile, RunningOutOfMemoryIsASceneError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process itself when memory runs "
                  "out, instead of throwing std::bad_alloc";
#endif
  std::string text = R"({"screen": {"width": 10, "height": 10}, "windows": [)";
  // Enough windows to make the text about 2 MB, so that parsing needs clearly more than the first
  // few limits allow.
  constexpr size_t kWindows = 20000;
  for (size_t i = 0; i < kWindows; ++i) {
    // The comma goes before every window but the first, since a trailing one would be a syntax
    // error.
    text += std::string(i ? "," : "") + R"({"left": )" + std::to_string(i) +
            R"(, "top": 1, "width": 2, "height": 3, "color": [1, 2, 3],)" +
            R"( "className": "a window class name"})";
  }
  text += "]}";
  // Each run in a new process (the test binary started again), so that no
  // memory an earlier test freed is room beyond the limit.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The flag is global to the test program, so the old style is saved above and put back after the
  // loop. Between the two, only checks that do not return from the test may be used, or the
  // restore would be skipped.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int outOfMemory = 0;
  bool parsed = false;
  // The spare memory grows by 1 MB at a time and the loop stops at the first success, with 256 MB
  // as a cap. A child started again runs this test from its beginning and skips the death tests
  // that are not its own; outcome then stays 0, so its loop goes on to the right step.
  for (size_t spareMb = 0; !parsed && spareMb <= 256; ++spareMb) {
    int outcome = 0;
    // The first argument runs in the child; the predicate runs in the parent with the child's wait
    // status.
    EXPECT_EXIT(
        parseWithSpare(text, kWindows, spareMb),
        [&outcome](int status) {
          // A death by signal is stored as a negative number, so it cannot be mistaken for an exit
          // code: an abort, signal 6 on Linux, gives -6 and fails the predicate.
          outcome = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
          return outcome == kParsed || outcome == kOutOfMemory;
        },
        "")
        << "outcome " << outcome << " with " << spareMb << " MB spare";
    parsed = outcome == kParsed;
    outOfMemory += outcome == kOutOfMemory;
  }
  GTEST_FLAG_SET(death_test_style, style);
  // The limits span both sides: some too tight, the last enough.
  EXPECT_GT(outOfMemory, 0);
  EXPECT_TRUE(parsed);
}

TEST(ComposeFrame, BlendsTranslucentWindowsAndClipsToTheScreen) {
  // One row is enough to show each case. The screen covers x from 0 to 3, the window starts at 1,
  // and the area painted covers x from -1 to 4, so the frame has six pixels with one beyond the
  // screen at either end.
  desktop::Scene s;
  s.screen = {0, 0, 4, 1};
  s.background = {0, 100, 255};
  desktop::Window w;
  w.bounds = {1, 0, 10, 1};  // reaches past the right edge
  w.color = {255, 0, 0};
  w.opacity = 128;
  s.windows.push_back(w);
  uint8_t frame[6 * 4];
  // A filler that is no expected value, so that a pixel left unwritten is noticed, including those
  // that must be set to zero.
  std::fill(std::begin(frame), std::end(frame), 0xAA);
  desktop::composeFrame(s, {-1, 0, 6, 1}, frame, sizeof frame);
  // out = (src*a + dst*(255-a) + 127) / 255
  const uint8_t blended[] = {
      static_cast<uint8_t>((0 * 128 + 255 * 127 + 127) / 255),
      static_cast<uint8_t>((0 * 128 + 100 * 127 + 127) / 255),
      static_cast<uint8_t>((255 * 128 + 0 * 127 + 127) / 255), 0};
  // Pixels are stored blue, green, red and then a zero byte, so the colour {0, 100, 255} appears
  // reversed.
  const uint8_t background[] = {255, 100, 0, 0};
  const uint8_t outside[] = {0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(frame, outside, 4));
  EXPECT_EQ(0, std::memcmp(frame + 4, background, 4));
  // Frame pixel x shows screen column x - 1, so 2 to 4 are the columns 1 to 3 under the window.
  // The blended bytes are 127, 50 and 128; red, for example, is (255 * 128 + 127) / 255 = 32767 /
  // 255, which truncates to 128.
  for (int x = 2; x <= 4; ++x)
    EXPECT_EQ(0, std::memcmp(frame + 4 * x, blended, 4)) << x;
  // Column 4 lies inside the window but off the screen, and the screen wins: the pixel is black.
  EXPECT_EQ(0, std::memcmp(frame + 20, outside, 4));
}

// The frame as the format defines it, pixel by pixel: the background, then
// every visible window over it from the bottom of the Z-order up.
std::vector<uint8_t> frameByPixel(const desktop::Scene& s,
                                  const desktop::Rect& area, size_t stride) {
  // Bytes between the end of a row's pixels and the stride keep the filler. The caller fills its
  // own buffer with the same value, so comparing whole buffers also detects writes into that gap.
  // The stride must be at least four times the width.
  std::vector<uint8_t> frame(stride * static_cast<size_t>(area.height), 0xAA);
  for (int64_t y = area.top; y < area.bottom(); ++y) {
    for (int64_t x = area.left; x < area.right(); ++x) {
      uint8_t* px = &frame[static_cast<size_t>(y - area.top) * stride +
                           static_cast<size_t>(x - area.left) * 4];
      // Right and bottom edges are exclusive, so a rectangle with no width or height contains no
      // pixel.
      auto inside = [&](const desktop::Rect& r) {
        return x >= r.left && x < r.right() && y >= r.top && y < r.bottom();
      };
      uint8_t c[3] = {0, 0, 0};
      if (inside(s.screen)) {
        c[0] = s.background.b, c[1] = s.background.g, c[2] = s.background.r;
        // windows[0] is the topmost, hence the reverse walk. The order matters for exact bytes
        // too, as each blend rounds before the next one is laid over it.
        for (auto w = s.windows.rbegin(); w != s.windows.rend(); ++w) {
          if (!w->visible || !inside(w->bounds)) continue;
          const uint8_t src[3] = {w->color.b, w->color.g, w->color.r};
          // No opacity counts as 255, which gives (src * 255 + 127) / 255 = src exactly. Opacity 0
          // likewise leaves c unchanged, so both ends go through the same formula without special
          // cases.
          const uint32_t a = w->opacity ? *w->opacity : 255;
          for (int i = 0; i < 3; ++i)
            c[i] = static_cast<uint8_t>((src[i] * a + c[i] * (255 - a) + 127) /
                                        255);
        }
      }
      px[0] = c[0], px[1] = c[1], px[2] = c[2], px[3] = 0;
    }
  }
  return frame;
}

// Random layouts of opaque and translucent, hidden, empty and off-screen
// windows, over areas inside and beyond the screen: composing only what
// shows gives the frame pixel for pixel, and writes nothing past each row.
TEST(ComposeFrame, GivesWhatEveryWindowInTurnWouldPaint) {
  // The layouts range from a single large window to 200 overlapping ones and to tiny ones at most
  // 2 pixels a side. With 100 percent every random window is given an opacity, with 0 percent none
  // is.
  const struct {
    int windows;
    int maxSize;  // of a window's side
    int translucentPercent;
  } layouts[] = {
      {1, 80, 50}, {6, 60, 50}, {40, 30, 70},  {60, 8, 100},
      {25, 90, 0}, {80, 3, 90}, {200, 70, 95},
  };
  // A fixed seed, and a generator whose sequence the C++ standard defines, make a failing layout
  // come back on the next run.
  std::mt19937 random(17);
  // Gives a number from 0 to n - 1, so n must be above zero.
  auto below = [&](int n) { return static_cast<int>(random() % n); };
  for (const auto& layout : layouts) {
    for (int trial = 0; trial < 4; ++trial) {
      desktop::Scene s;
      s.screen = {-7, 3, 50, 37};
      s.background = {10, 200, 90};
      for (int i = 0; i < layout.windows; ++i) {
        desktop::Window w;
        // The left edge falls between -20 and 59 and the top between -15 and 54, while the screen
        // covers -7 to 42 and 3 to 39, so some windows miss it partly or wholly. Sides start at 0,
        // which yields empty windows.
        w.bounds = {below(80) - 20, below(70) - 15, below(layout.maxSize),
                    below(layout.maxSize)};
        w.color = {static_cast<uint8_t>(below(256)),
                   static_cast<uint8_t>(below(256)),
                   static_cast<uint8_t>(below(256))};
        w.visible = below(10) != 0;
        // A quarter of the opacities drawn are exactly 0 or 255, values that a plain draw from 256
        // would rarely hit and where skipping hidden windows is easiest to get wrong.
        if (below(100) < layout.translucentPercent)
          w.opacity =
              static_cast<uint8_t>(below(4) == 0 ? 255 * below(2) : below(256));
        s.windows.push_back(w);
      }
      // A full-screen layer now and then, opaque or not.
      if (trial % 2 == 1) {
        desktop::Window w;
        w.bounds = s.screen;
        w.color = {1, 2, 3};
        if (trial == 3) w.opacity = 100;
        // The position ranges from 0, on top of everything, to the number of windows, beneath them
        // all; inserting at the end is valid.
        s.windows.insert(s.windows.begin() + below(layout.windows + 1), w);
      }
      // The three areas are the screen itself, one that reaches past it on all four sides, and a
      // small one wholly within it.
      for (const desktop::Rect area : {s.screen, desktop::Rect{-12, 0, 70, 45},
                                       desktop::Rect{5, 10, 9, 4}}) {
        // Twelve bytes more than the pixels need, so each row has a gap in which a write past its
        // end shows up.
        const size_t stride = static_cast<size_t>(area.width) * 4 + 12;
        std::vector<uint8_t> frame(stride * static_cast<size_t>(area.height),
                                   0xAA);
        desktop::composeFrame(s, area, frame.data(), stride);
        const std::vector<uint8_t> want = frameByPixel(s, area, stride);
        // Stops at the first difference, since later layouts would mostly repeat the same fault;
        // the message names the layout, trial and area to look at.
        ASSERT_EQ(want, frame) << layout.windows << " windows, trial " << trial
                               << ", area at " << area.left << "," << area.top;
      }
    }
  }
}

}  // namespace
