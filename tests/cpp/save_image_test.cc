// utf8ToWide, MultiByteToWideChar and saveImageToFile over the stand-in.
#include "save_image.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "image_fixtures.h"
#include "utf8_cases.h"
#include "win32_testing.h"

namespace {

using fixtures::Bytes;

// A wide string of the UTF-16 units of `text`.
std::wstring units(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

TEST(Utf8ToWide, ConvertsToUtf16Units) {
  for (const utf8_cases::Case& c : utf8_cases::kCases) {
    EXPECT_EQ(units(c.want), utf8ToWide(c.in)) << c.name;
  }
}

TEST(Utf8ToWide, StopsAtTheFirstNul) {
  EXPECT_EQ(units(u"ab"), utf8ToWide(std::string("ab\0cd", 5)));
}

TEST(MultiByteToWideChar, ReportsSizesAndRefusesSmallBuffers) {
  EXPECT_EQ(4,
            MultiByteToWideChar(CP_UTF8, 0, "a\xF0\x9F\x98\x80", -1, NULL, 0));
  EXPECT_EQ(3,
            MultiByteToWideChar(CP_UTF8, 0, "a\xF0\x9F\x98\x80", 5, NULL, 0));
  WCHAR out[3];
  EXPECT_EQ(0,
            MultiByteToWideChar(CP_UTF8, 0, "a\xF0\x9F\x98\x80", -1, out, 3));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 1, "a", -1, out, 3));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FLAGS), GetLastError());
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "a", 0, out, 3));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

class SaveImageToFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ombrix-save-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    EXPECT_EQ(win32_testing::MemoryCounts{},
              win32_testing::liveMemoryObjects());
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static bool exists(const std::string& p) {
    return access(p.c_str(), F_OK) == 0;
  }
  static bool save(const std::string& p, const Bytes& bytes) {
    return saveImageToFile(utf8ToWide(p), bytes.data(),
                           static_cast<uint32_t>(bytes.size()));
  }

  std::string dir_;
};

Bytes redGreenPng(int width, int height) {
  fixtures::PngSpec s;
  s.width = width;
  s.height = height;
  for (int y = 0; y < height; ++y) {
    Bytes row(static_cast<size_t>(width) * 3, 30);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = x < width / 2 ? 230 : 20;
      row[3 * x + 1] = x < width / 2 ? 20 : 210;
    }
    s.rows.push_back(row);
  }
  return fixtures::png(s);
}

TEST_F(SaveImageToFile, WritesJpegWhateverTheExtension) {
  const Bytes png = redGreenPng(37, 23);
  for (const char* name : {"out.png", "no-extension", "out.bmp"}) {
    ASSERT_TRUE(save(path(name), png)) << name;
    const fixtures::DecodedJpeg jpeg =
        fixtures::readJpeg(fixtures::readFile(path(name)));
    ASSERT_TRUE(jpeg.ok) << name;
    EXPECT_EQ(37, jpeg.width);
    EXPECT_EQ(23, jpeg.height);
    EXPECT_EQ(3, jpeg.components);
    EXPECT_NEAR(230, jpeg.pixel(4, 10)[0], 12);
    EXPECT_NEAR(210, jpeg.pixel(32, 10)[1], 12);
  }
}

TEST_F(SaveImageToFile, ReplacesAnExistingFile) {
  ASSERT_TRUE(save(path("a.jpg"), redGreenPng(64, 64)));
  ASSERT_TRUE(save(path("a.jpg"), redGreenPng(8, 4)));
  EXPECT_EQ(8, fixtures::readJpeg(fixtures::readFile(path("a.jpg"))).width);
}

TEST_F(SaveImageToFile, WhatCannotBeDecodedOrWrittenCreatesNoFile) {
  const Bytes png = redGreenPng(64, 48);
  const Bytes jpeg = fixtures::jpeg(64, 48, fixtures::photoLike(64, 48));
  const struct {
    const char* name;
    Bytes bytes;
    std::string target;
  } cases[] = {
      {"empty", {}, path("empty.jpg")},
      {"raw pixels", Bytes(64 * 48 * 4, 0xFF), path("raw.jpg")},
      {"truncated png", Bytes(png.begin(), png.begin() + png.size() - 30),
       path("png.jpg")},
      {"truncated jpeg",
       Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3),
       path("jpeg.jpg")},
      {"missing directory", png, path("missing/out.jpg")},
      {"a directory as the file", png, dir_},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(save(c.target, c.bytes)) << c.name;
    if (c.target != dir_) {
      EXPECT_FALSE(exists(c.target)) << c.name;
    }
    EXPECT_EQ(win32_testing::MemoryCounts{}, win32_testing::liveMemoryObjects())
        << c.name;
  }
}

TEST_F(SaveImageToFile, AFailedSaveLeavesAnExistingFileAlone) {
  ASSERT_TRUE(save(path("keep.jpg"), redGreenPng(16, 16)));
  const Bytes before = fixtures::readFile(path("keep.jpg"));
  EXPECT_FALSE(save(path("keep.jpg"), Bytes(100, 1)));
  EXPECT_EQ(before, fixtures::readFile(path("keep.jpg")));
}

TEST_F(SaveImageToFile, NamesOutsideAsciiArriveAsThoseNames) {
  const std::string name = "\xE5\x9B\xBE\xE7\x89\x87-\xF0\x9F\x93\xB7.jpg";
  ASSERT_TRUE(save(path(name), redGreenPng(5, 5)));
  EXPECT_TRUE(exists(path(name)));
}

TEST_F(SaveImageToFile, PlatformFailuresCopyAndWriteNothing) {
  const Bytes png = redGreenPng(8, 8);
  for (const char* call :
       {"GlobalAlloc", "GlobalLock", "CreateStreamOnHGlobal"}) {
    desktop::Scene scene;
    scene.screen = {0, 0, 8, 8};
    scene.faults.failing = {call};
    win32_testing::ScopedScene shown(scene);
    EXPECT_FALSE(save(path("fault.jpg"), png)) << call;
    EXPECT_FALSE(exists(path("fault.jpg"))) << call;
    EXPECT_EQ(win32_testing::MemoryCounts{}, win32_testing::liveMemoryObjects())
        << call;
  }
}

}  // namespace
