#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "desktop/desktop.h"

namespace {

using desktop::parseScene;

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
  EXPECT_EQ(w.sharingState, 1);
  // Given handles are kept; defaults avoid them.
  EXPECT_EQ(scene->windows[1].handle, 65552u);
  EXPECT_NE(w.handle, 0u);
  EXPECT_NE(w.handle, 65552u);
}

TEST(SceneFile, HandlesNameTheSame32Bits) {
  std::string error;
  auto scene = parseScene(
      R"({"screen": {"width": 1, "height": 1}, "windows": [{"handle": -2}, {"handle": 4294967294, "sharingState": null}]})",
      "s.json", &error);
  ASSERT_TRUE(scene) << error;
  EXPECT_EQ(scene->windows[0].handle, 0xfffffffeu);
  EXPECT_EQ(scene->windows[1].handle, 0xfffffffeu);
  EXPECT_FALSE(scene->windows[1].sharingState);
}

TEST(SceneFile, ErrorsNameTheFileAndTheField) {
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
    EXPECT_NE(error.find(std::string("\"") + tc.field + "\""),
              std::string::npos)
        << error;
  }
}

TEST(SceneFile, MalformedJsonNamesTheFile) {
  std::string error;
  EXPECT_FALSE(parseScene("{\"screen\": ", "/tmp/cut.json", &error));
  EXPECT_EQ(error, "scene file /tmp/cut.json: not valid JSON");
}

TEST(ComposeFrame, BlendsTranslucentWindowsAndClipsToTheScreen) {
  desktop::Scene s;
  s.screen = {0, 0, 4, 1};
  s.background = {0, 100, 255};
  desktop::Window w;
  w.bounds = {1, 0, 10, 1};  // reaches past the right edge
  w.color = {255, 0, 0};
  w.opacity = 128;
  s.windows.push_back(w);
  uint8_t frame[6 * 4];
  std::fill(std::begin(frame), std::end(frame), 0xAA);
  desktop::composeFrame(s, {-1, 0, 6, 1}, frame, sizeof frame);
  // out = (src*a + dst*(255-a) + 127) / 255
  const uint8_t blended[] = {
      static_cast<uint8_t>((0 * 128 + 255 * 127 + 127) / 255),
      static_cast<uint8_t>((0 * 128 + 100 * 127 + 127) / 255),
      static_cast<uint8_t>((255 * 128 + 0 * 127 + 127) / 255), 0};
  const uint8_t background[] = {255, 100, 0, 0};
  const uint8_t outside[] = {0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(frame, outside, 4));
  EXPECT_EQ(0, std::memcmp(frame + 4, background, 4));
  for (int x = 2; x <= 4; ++x)
    EXPECT_EQ(0, std::memcmp(frame + 4 * x, blended, 4)) << x;
  EXPECT_EQ(0, std::memcmp(frame + 20, outside, 4));
}

}  // namespace
