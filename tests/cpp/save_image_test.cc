// utf8ToWide, MultiByteToWideChar and saveImageToFile over the stand-in.
#include "save_image.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>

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
  // The names in `dir`, "." and ".." aside.
  static std::set<std::string> names(const std::string& dir) {
    std::set<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") found.insert(name);
      }
      closedir(d);
    }
    return found;
  }
  static mode_t typeOf(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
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

TEST_F(SaveImageToFile, AReplacedFileKeepsItsPermissions) {
  for (const mode_t mode : {0600, 0640, 0755}) {
    ASSERT_TRUE(save(path("private.jpg"), redGreenPng(16, 16)));
    ASSERT_EQ(0, chmod(path("private.jpg").c_str(), mode));
    ASSERT_TRUE(save(path("private.jpg"), redGreenPng(8, 4)));
    struct stat st;
    ASSERT_EQ(0, stat(path("private.jpg").c_str(), &st));
    EXPECT_EQ(mode, st.st_mode & 07777) << std::oct << mode;
    EXPECT_EQ(
        8, fixtures::readJpeg(fixtures::readFile(path("private.jpg"))).width);
  }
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

// Makes writes past `bytes` fail (EFBIG) for the object's lifetime, as a
// full file system fails them.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_;
  void (*previousHandler_)(int);
};

// A PNG of noise, whose JPEG at 512 × 512 is several hundred KiB: more
// than a pipe holds, and more than the file-size limits below let through.
Bytes noisePng(int width, int height) {
  std::mt19937 random(7);
  fixtures::PngSpec s;
  s.width = width;
  s.height = height;
  for (int y = 0; y < height; ++y) {
    Bytes row(static_cast<size_t>(width) * 3);
    for (auto& b : row) b = static_cast<uint8_t>(random());
    s.rows.push_back(row);
  }
  return fixtures::png(s);
}

TEST_F(SaveImageToFile, AFailedWriteLeavesTheTargetAsItWasAndNothingBeside) {
  const Bytes big = noisePng(512, 512);
  ASSERT_TRUE(save(path("keep.jpg"), redGreenPng(16, 16)));
  const Bytes kept = fixtures::readFile(path("keep.jpg"));
  ASSERT_EQ(0, mkdir(path("real").c_str(), 0755));
  ASSERT_TRUE(save(path("real/target.jpg"), redGreenPng(16, 16)));
  ASSERT_EQ(0, symlink("real/target.jpg", path("link.jpg").c_str()));
  const std::set<std::string> before = names(dir_);

  ScopedFileSizeLimit full(4096);
  for (const char* name : {"keep.jpg", "new.jpg", "link.jpg"}) {
    EXPECT_FALSE(save(path(name), big)) << name;
    EXPECT_EQ(before, names(dir_)) << name;
    EXPECT_EQ(std::set<std::string>{"target.jpg"}, names(path("real"))) << name;
  }
  EXPECT_EQ(kept, fixtures::readFile(path("keep.jpg")));
  EXPECT_EQ(kept, fixtures::readFile(path("real/target.jpg")));
  EXPECT_EQ(static_cast<mode_t>(S_IFLNK), typeOf(path("link.jpg")));
}

TEST_F(SaveImageToFile, ThroughASymbolicLinkTheRealFileIsReplaced) {
  ASSERT_EQ(0, mkdir(path("real").c_str(), 0755));
  ASSERT_TRUE(save(path("real/target.jpg"), redGreenPng(16, 16)));
  ASSERT_EQ(0, symlink("real/target.jpg", path("link.jpg").c_str()));
  ASSERT_TRUE(save(path("link.jpg"), redGreenPng(24, 8)));
  EXPECT_EQ(static_cast<mode_t>(S_IFLNK), typeOf(path("link.jpg")));
  EXPECT_EQ(
      24,
      fixtures::readJpeg(fixtures::readFile(path("real/target.jpg"))).width);
  EXPECT_EQ(std::set<std::string>{"target.jpg"}, names(path("real")));
  EXPECT_EQ((std::set<std::string>{"link.jpg", "real"}), names(dir_));
}

// A FIFO or a device is written in place: there is no file to replace, and
// whatever happens it is never removed.
TEST_F(SaveImageToFile, FifosAndDevicesAreWrittenInPlaceAndNeverRemoved) {
  const Bytes big = noisePng(512, 512);
  const std::string fifo = path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  auto previousPipeHandler = std::signal(SIGPIPE, SIG_IGN);

  // A reader that takes everything: the JPEG arrives whole.
  Bytes received;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    uint8_t chunk[65536];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
      received.insert(received.end(), chunk, chunk + n);
    close(fd);
  });
  EXPECT_TRUE(save(fifo, big));
  reader.join();
  EXPECT_EQ(512, fixtures::readJpeg(received).width);
  // More than a pipe holds, so the next writer waits for its reader.
  ASSERT_GT(received.size(), size_t{1} << 17);
  EXPECT_EQ(static_cast<mode_t>(S_IFIFO), typeOf(fifo));

  // A reader that leaves at once: the write fails, the FIFO stays.
  std::thread leaver([&] { close(open(fifo.c_str(), O_RDONLY)); });
  EXPECT_FALSE(save(fifo, big));
  leaver.join();
  EXPECT_EQ(static_cast<mode_t>(S_IFIFO), typeOf(fifo));
  std::signal(SIGPIPE, previousPipeHandler);

  EXPECT_TRUE(save("/dev/null", big));
  EXPECT_EQ(static_cast<mode_t>(S_IFCHR), typeOf("/dev/null"));
  // A twin of /dev/full, where the process may make one (as root).
  std::set<std::string> left = {"fifo"};
  const std::string full = path("full");
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    left.insert("full");
    EXPECT_FALSE(save(full, big));
    EXPECT_EQ(static_cast<mode_t>(S_IFCHR), typeOf(full));
  }
  EXPECT_EQ(left, names(dir_));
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
