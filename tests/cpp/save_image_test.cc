// utf8ToWide, MultiByteToWideChar and saveImageToFile over the stand-in.
#include "save_image.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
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
    if (!other_.empty()) std::system(("rm -rf '" + other_ + "'").c_str());
  }
  // Makes other_, a directory on another file system than dir_'s
  // (/dev/shm, where it is one), removed after the test; skips the test,
  // saying why, where there is none.
  void makeOtherFileSystemDir() {
    char pattern[] = "/dev/shm/ombrix-save-XXXXXX";
    if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
    other_ = pattern;
    struct stat here, there;
    ASSERT_EQ(0, stat(dir_.c_str(), &here));
    ASSERT_EQ(0, stat(other_.c_str(), &there));
    if (here.st_dev == there.st_dev) {
      GTEST_SKIP() << "/dev/shm is on the same file system";
    }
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
  std::string other_;  // makeOtherFileSystemDir's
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

// The new file is made beside the file itself, so a link to another file
// system (/dev/shm, where it is one) does not stop the file being replaced
// whole.
TEST_F(SaveImageToFile, ALinkToAnotherFileSystemHasItsFileReplacedWhole) {
  makeOtherFileSystemDir();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string& other = other_;
  const std::string target = other + "/target.jpg";
  ASSERT_TRUE(save(target, redGreenPng(16, 16)));
  ASSERT_EQ(0, symlink(target.c_str(), path("link.jpg").c_str()));
  struct stat there;
  ASSERT_EQ(0, stat(target.c_str(), &there));
  EXPECT_TRUE(save(path("link.jpg"), redGreenPng(24, 8)));
  struct stat after;
  ASSERT_EQ(0, stat(target.c_str(), &after));
  EXPECT_NE(there.st_ino, after.st_ino);
  EXPECT_EQ(24, fixtures::readJpeg(fixtures::readFile(target)).width);
  EXPECT_EQ(static_cast<mode_t>(S_IFLNK), typeOf(path("link.jpg")));
  EXPECT_EQ(std::set<std::string>{"target.jpg"}, names(other));
}

// A link whose target is removed while the new image is written stays a
// link: the new file takes the target's name, as a plain write creates it.
TEST_F(SaveImageToFile, ALinkStaysALinkWhenItsTargetGoesDuringTheSave) {
  ASSERT_TRUE(save(path("target.jpg"), redGreenPng(16, 16)));
  ASSERT_EQ(0, symlink("target.jpg", path("link.jpg").c_str()));
  // The replacement waits, so the target is gone before it in any case.
  desktop::Scene scene;
  scene.screen = {0, 0, 8, 8};
  scene.faults.delayMs = {{"ReplaceFileW", 300}};
  win32_testing::ScopedScene shown(scene);
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
  bool removed = false;
  std::thread remover([&] {
    // The first file made in the directory is the one the image goes to.
    pollfd ready = {watch, POLLIN, 0};
    alignas(inotify_event) char events[4096];
    if (poll(&ready, 1, 10000) == 1 && read(watch, events, sizeof events) > 0)
      removed = unlink(path("target.jpg").c_str()) == 0;
  });
  EXPECT_TRUE(save(path("link.jpg"), redGreenPng(24, 8)));
  remover.join();
  close(watch);
  ASSERT_TRUE(removed);
  EXPECT_EQ(static_cast<mode_t>(S_IFLNK), typeOf(path("link.jpg")));
  EXPECT_EQ(24,
            fixtures::readJpeg(fixtures::readFile(path("target.jpg"))).width);
  EXPECT_EQ((std::set<std::string>{"link.jpg", "target.jpg"}), names(dir_));
}

// A link into another file system whose target turns into a link to
// nothing, and which is itself removed, while the image is written: the
// save looks at the name again and finds nothing there, and the name
// becomes a new file made beside it, on its own file system, as a plain
// write would make it.
TEST_F(SaveImageToFile, ANameLookedAtAgainGetsItsNewFileBesideIt) {
  makeOtherFileSystemDir();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string& other = other_;
  const std::string target = other + "/target.jpg";
  ASSERT_TRUE(save(target, redGreenPng(16, 16)));
  ASSERT_EQ(0, symlink(target.c_str(), path("link.jpg").c_str()));
  // The replacement waits, so both changes come before it in any case.
  desktop::Scene scene;
  scene.screen = {0, 0, 8, 8};
  scene.faults.delayMs = {{"ReplaceFileW", 300}};
  win32_testing::ScopedScene shown(scene);
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, other.c_str(), IN_CREATE), 0);
  bool changed = false;
  std::thread changer([&] {
    // The first file made beside the target is the one the image goes to.
    pollfd ready = {watch, POLLIN, 0};
    alignas(inotify_event) char events[4096];
    if (poll(&ready, 1, 10000) == 1 && read(watch, events, sizeof events) > 0)
      changed = unlink(target.c_str()) == 0 &&
                symlink("nothing", target.c_str()) == 0 &&
                unlink(path("link.jpg").c_str()) == 0;
  });
  EXPECT_TRUE(save(path("link.jpg"), redGreenPng(24, 8)));
  changer.join();
  close(watch);
  ASSERT_TRUE(changed);
  EXPECT_EQ(static_cast<mode_t>(S_IFREG), typeOf(path("link.jpg")));
  EXPECT_EQ(24, fixtures::readJpeg(fixtures::readFile(path("link.jpg"))).width);
  EXPECT_EQ(std::set<std::string>{"link.jpg"}, names(dir_));
  // The link put there meanwhile is left as it is, and nothing beside it.
  EXPECT_EQ(static_cast<mode_t>(S_IFLNK), typeOf(target));
  EXPECT_EQ(std::set<std::string>{"target.jpg"}, names(other));
}

// A file with another mounted over it (a bind mount, as a container is
// given a single file) cannot be replaced, its name being a mount point: the
// save fails, reported as false, and leaves the file as it was and nothing
// beside it. Run in a child with a mount namespace of its own, so the mount
// goes with it.
TEST_F(SaveImageToFile, AFileMountedOverFailsAndIsLeftAsItWas) {
  const std::string shown = path("shown");
  const std::string mountPoint = path("mounted.jpg");
  const Bytes old = {'o', 'l', 'd'};
  for (const std::string& p : {shown, mountPoint}) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(old.data(), 1, old.size(), f);
    std::fclose(f);
  }
  const Bytes image = redGreenPng(24, 8);
  enum : int { kSaved = 1, kChanged = 2, kLeftovers = 4, kNoMount = 64 };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root needs only a mount namespace; anyone else, a user namespace too.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(kNoMount);
      const auto put = [](const char* file, const std::string& text) {
        const int fd = open(file, O_WRONLY);
        const bool ok = fd >= 0 && write(fd, text.data(), text.size()) ==
                                       static_cast<ssize_t>(text.size());
        if (fd >= 0) close(fd);
        return ok;
      };
      if (!put("/proc/self/setgroups", "deny") ||
          !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        _exit(kNoMount);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(shown.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) !=
            0)
      _exit(kNoMount);
    int code = save(mountPoint, image) ? kSaved : 0;
    if (fixtures::readFile(mountPoint) != old ||
        fixtures::readFile(shown) != old)
      code |= kChanged;
    if (names(dir_) != std::set<std::string>{"mounted.jpg", "shown"})
      code |= kLeftovers;
    _exit(code);
  }
  int status = -1;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no mount namespaces";
  EXPECT_EQ(0, WEXITSTATUS(status))
      << "saved " << (WEXITSTATUS(status) & kSaved) << ", changed "
      << (WEXITSTATUS(status) & kChanged) << ", leftovers "
      << (WEXITSTATUS(status) & kLeftovers);
  // Outside the child's namespace nothing was ever mounted there.
  EXPECT_EQ(old, fixtures::readFile(mountPoint));
}

// A file whose last name is gone is reached only through its descriptor's
// link in /proc: it is written there, in place, and a link to that link
// stays a link (as /dev/stdout, with standard output such a file).
TEST_F(SaveImageToFile, AFileWithNoNameIsWrittenThroughItsDescriptor) {
  for (const bool throughLink : {false, true}) {
    SCOPED_TRACE(throughLink ? "a link to /proc/self/fd/N" : "/proc/self/fd/N");
    const int fd = open(path("gone.jpg").c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, unlink(path("gone.jpg").c_str()));
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    std::string target = proc;
    if (throughLink) {
      target = path("out.jpg");
      ASSERT_EQ(0, symlink(proc.c_str(), target.c_str()));
    }
    EXPECT_TRUE(save(target, redGreenPng(24, 8)));
    Bytes written;
    uint8_t chunk[65536];
    for (ssize_t n; (n = pread(fd, chunk, sizeof chunk,
                               static_cast<off_t>(written.size()))) > 0;)
      written.insert(written.end(), chunk, chunk + n);
    EXPECT_EQ(24, fixtures::readJpeg(written).width);
    EXPECT_EQ(static_cast<mode_t>(S_IFLNK), typeOf(target));
    close(fd);
    EXPECT_EQ(throughLink ? std::set<std::string>{"out.jpg"}
                          : std::set<std::string>{},
              names(dir_));
    unlink(path("out.jpg").c_str());
  }
}

// The name a query handle's file has now, every link resolved: the units
// needed when the buffer is short, and no name for a file that has none.
TEST_F(SaveImageToFile, FinalNamesAreTheFilesOwn) {
  char real[PATH_MAX];
  ASSERT_NE(nullptr, realpath(dir_.c_str(), real));
  auto query = [](const std::string& p) {
    return CreateFileW(utf8ToWide(p).c_str(), 0, 0, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, NULL);
  };
  ASSERT_EQ(0, close(open(path("t.jpg").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                          0644)));
  ASSERT_EQ(0, symlink("t.jpg", path("link.jpg").c_str()));
  HANDLE file = query(path("link.jpg"));
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  const std::wstring want = utf8ToWide(std::string(real) + "/t.jpg");
  WCHAR name[PATH_MAX];
  const DWORD size = static_cast<DWORD>(want.size());
  name[0] = L'x';
  EXPECT_EQ(size + 1, GetFinalPathNameByHandleW(file, name, size, 0));
  EXPECT_EQ(L'x', name[0]);
  EXPECT_EQ(size, GetFinalPathNameByHandleW(file, name, size + 1, 0));
  EXPECT_EQ(want, std::wstring(name));
  EXPECT_EQ(0u, GetFinalPathNameByHandleW(file, name, size + 1, 1));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

  // Its last name gone, the file has none.
  ASSERT_EQ(0, unlink(path("t.jpg").c_str()));
  EXPECT_EQ(0u, GetFinalPathNameByHandleW(file, name, PATH_MAX, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  CloseHandle(file);

  // A host name that is not UTF-8 has no wide form that reaches it.
  ASSERT_EQ(0, close(open(path("t\xFE.jpg").c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0644)));
  const int fd = open(path("t\xFE.jpg").c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  file = query("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_EQ(0u, GetFinalPathNameByHandleW(file, name, PATH_MAX, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
  CloseHandle(file);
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

// Replacing a file keeps everything but its contents, and writes only where
// a plain write may. Each case runs in a child process in its own
// directory: as the user running the tests and, when that is root, also as
// nobody, since permissions decide most of these.
class CarefulReplace : public SaveImageToFile {
 protected:
  void SetUp() override {
    SaveImageToFile::SetUp();
    // Other users reach their case's directory through this one.
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
  }
  struct User {
    const char* name;
    uid_t uid;
    gid_t gid;
    bool root() const { return uid == 0; }
  };

  // The users to run as.
  static std::vector<User> users() {
    if (geteuid() != 0) return {{"self", geteuid(), getegid()}};
    return {{"root", 0, 0}, {"nobody", 65534, 65534}};
  }

  struct Saved {
    bool saved;
    // Whether a plain write could open the target as it stood (true for a
    // target that does not exist yet).
    bool plainWriteMay;
  };

  // Saves `image` to `target` in a child running as `user` in `cwd` (a
  // path of components, any depth, entered one at a time).
  static Saved saveAs(const User& user, const std::string& cwd,
                      const std::string& target, const Bytes& image) {
    const pid_t child = fork();
    if (child == 0) {
      if (user.uid != geteuid() &&
          (setgroups(0, nullptr) != 0 ||
           setresgid(user.gid, user.gid, user.gid) != 0 ||
           setresuid(user.uid, user.uid, user.uid) != 0))
        _exit(8);
      for (size_t at = 0; at < cwd.size();) {
        size_t end = cwd.find('/', at + 1);
        if (end == std::string::npos) end = cwd.size();
        const std::string step =
            at == 0 && cwd[0] == '/' ? "/" : cwd.substr(at, end - at);
        if (!step.empty() && chdir(step.c_str()) != 0) _exit(9);
        at = at == 0 && cwd[0] == '/' ? 1 : end + 1;
      }
      // As a plain write opens it (creating nothing: it exists), changing
      // nothing. The host may refuse more than permissions say, as in a
      // sticky directory under fs.protected_regular.
      bool plainWriteMay = true;
      struct stat st;
      if (stat(target.c_str(), &st) == 0) {
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK);
        plainWriteMay = fd >= 0;
        if (fd >= 0) close(fd);
      } else {
        plainWriteMay = errno == ENOENT;  // not a loop, not unsearchable
      }
      _exit((save(target, image) ? 1 : 0) | (plainWriteMay ? 2 : 0));
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 3) << status;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return {(code & 1) != 0, (code & 2) != 0};
  }

  static struct stat statusOf(const std::string& p) {
    struct stat st = {};
    EXPECT_EQ(0, lstat(p.c_str(), &st)) << p;
    return st;
  }

  // An extended attribute's value; "(none)" when it has none.
  static std::string attribute(const std::string& p, const char* key) {
    char value[4096];
    const ssize_t n = lgetxattr(p.c_str(), key, value, sizeof value);
    return n < 0 ? "(none)" : std::string(value, static_cast<size_t>(n));
  }

  static void writeBytes(const std::string& p, const std::string& bytes) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(nullptr, f) << p;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  static std::string contents(const std::string& p) {
    const Bytes b = fixtures::readFile(p);
    return std::string(b.begin(), b.end());
  }

  static int jpegWidth(const std::string& p) {
    const fixtures::DecodedJpeg jpeg =
        fixtures::readJpeg(fixtures::readFile(p));
    return jpeg.ok ? jpeg.width : -1;
  }
};

// What each case leaves: the saved file's attributes, compared before and
// after.
struct Kept {
  ino_t inode;
  mode_t mode;
  uid_t uid;
  gid_t gid;
  std::string acl, origin;
};

TEST_F(CarefulReplace, KeepsAttributesAndWritesOnlyWhereAPlainWriteMay) {
  const Bytes image = redGreenPng(24, 8);  // the new contents: 24 wide
  const std::string old = "the old contents";
  constexpr const char* kAcl = "system.posix_acl_access";
  struct Case {
    const char* name;
    bool needsRoot;  // sets up files of another user
    // Makes the case's files in `d` for `u`; returns the name to save.
    std::function<std::string(const std::string& d, const User& u)> setup;
    // Checks `d` after a save that returned `saved`.
    std::function<void(const std::string& d, const User& u, bool saved,
                       const Kept& before)>
        check;
  };
  // The file at `p`, as the checks compare it.
  auto kept = [](const std::string& p) {
    const struct stat st = statusOf(p);
    return Kept{st.st_ino, st.st_mode,         st.st_uid,
                st.st_gid, attribute(p, kAcl), attribute(p, "user.origin")};
  };
  auto own = [&](const std::string& p, const User& u, mode_t mode) {
    writeBytes(p, old);
    ASSERT_EQ(0, chown(p.c_str(), u.uid, u.gid));
    ASSERT_EQ(0, chmod(p.c_str(), mode));
  };
  auto replacedKeeping = [&](const std::string& p, const Kept& before) {
    EXPECT_EQ(24, jpegWidth(p));
    const Kept after = kept(p);
    EXPECT_EQ(before.mode, after.mode) << std::oct << after.mode;
    EXPECT_EQ(before.uid, after.uid);
    EXPECT_EQ(before.gid, after.gid);
    EXPECT_EQ(before.acl, after.acl);
    EXPECT_EQ(before.origin, after.origin);
  };
  const Case cases[] = {
      {"an ACL and extended attributes", false,
       [&](const std::string& d, const User& u) {
         own(d + "/a.jpg", u, 0640);
         EXPECT_EQ(0, std::system(
                          ("setfacl -m u:nobody:rw " + d + "/a.jpg").c_str()));
         EXPECT_EQ(0, setxattr((d + "/a.jpg").c_str(), "user.origin", "camera",
                               6, 0));
         return std::string("a.jpg");
       },
       [&](const std::string& d, const User&, bool saved, const Kept& before) {
         EXPECT_TRUE(saved);
         EXPECT_NE("(none)", before.acl);
         replacedKeeping(d + "/a.jpg", before);
         EXPECT_EQ(mode_t{0640}, kept(d + "/a.jpg").mode & 0777 & ~0020u);
       }},
      {"a read-only file of one's own", false,
       [&](const std::string& d, const User& u) {
         own(d + "/a.jpg", u, 0444);
         return std::string("a.jpg");
       },
       [&](const std::string& d, const User& u, bool saved,
           const Kept& before) {
         // Root may write it, so root replaces it; no one else changes it.
         EXPECT_EQ(u.root(), saved);
         if (u.root()) {
           replacedKeeping(d + "/a.jpg", before);
         } else {
           EXPECT_EQ(old, contents(d + "/a.jpg"));
           EXPECT_EQ(before.inode, kept(d + "/a.jpg").inode);
         }
       }},
      {"a directory that takes no new file", false,
       [&](const std::string& d, const User& u) {
         own(d + "/a.jpg", u, 0644);
         EXPECT_EQ(0, chmod(d.c_str(), 0555));
         return std::string("a.jpg");
       },
       [&](const std::string& d, const User& u, bool saved,
           const Kept& before) {
         EXPECT_TRUE(saved);
         replacedKeeping(d + "/a.jpg", before);
         if (!u.root()) {
           EXPECT_EQ(before.inode, kept(d + "/a.jpg").inode);
         }
       }},
      {"someone else's file in a sticky directory", true,
       [&](const std::string& d, const User& u) {
         const User other =
             u.root() ? User{"nobody", 65534, 65534} : User{"root", 0, 0};
         own(d + "/a.jpg", other, 0666);
         EXPECT_EQ(0, chmod(d.c_str(), 01777));
         return std::string("a.jpg");
       },
       [&](const std::string& d, const User&, bool saved, const Kept& before) {
         // Refused only where the host protects such files from writes that
         // may create (fs.protected_regular): then nothing changes.
         if (saved) {
           replacedKeeping(d + "/a.jpg", before);
         } else {
           EXPECT_EQ(old, contents(d + "/a.jpg"));
         }
       }},
      {"a group the user may not give", true,
       [&](const std::string& d, const User& u) {
         own(d + "/a.jpg", u, 0664);
         EXPECT_EQ(0, chown((d + "/a.jpg").c_str(), u.uid, 4));  // adm
         return std::string("a.jpg");
       },
       [&](const std::string& d, const User&, bool saved, const Kept& before) {
         EXPECT_TRUE(saved);
         replacedKeeping(d + "/a.jpg", before);
       }},
      {"hard links", false,
       [&](const std::string& d, const User& u) {
         own(d + "/a.jpg", u, 0644);
         EXPECT_EQ(0, link((d + "/a.jpg").c_str(), (d + "/b.jpg").c_str()));
         return std::string("a.jpg");
       },
       [&](const std::string& d, const User&, bool saved, const Kept& before) {
         EXPECT_TRUE(saved);
         replacedKeeping(d + "/a.jpg", before);
         EXPECT_EQ(before.inode, kept(d + "/b.jpg").inode);
         EXPECT_EQ(nlink_t{2}, statusOf(d + "/a.jpg").st_nlink);
       }},
      {"a symbolic link to nothing", false,
       [&](const std::string& d, const User& u) {
         EXPECT_EQ(0, mkdir((d + "/real").c_str(), 0755));
         EXPECT_EQ(0, chown((d + "/real").c_str(), u.uid, u.gid));
         EXPECT_EQ(0, symlink("real/target.jpg", (d + "/link.jpg").c_str()));
         return std::string("link.jpg");
       },
       [&](const std::string& d, const User&, bool saved, const Kept&) {
         EXPECT_TRUE(saved);
         EXPECT_EQ(static_cast<mode_t>(S_IFLNK), typeOf(d + "/link.jpg"));
         EXPECT_EQ(24, jpegWidth(d + "/real/target.jpg"));
       }},
      {"a loop of symbolic links", false,
       [&](const std::string& d, const User&) {
         EXPECT_EQ(0, symlink("b.jpg", (d + "/a.jpg").c_str()));
         EXPECT_EQ(0, symlink("a.jpg", (d + "/b.jpg").c_str()));
         return std::string("a.jpg");
       },
       [&](const std::string& d, const User&, bool saved, const Kept&) {
         EXPECT_FALSE(saved);
         EXPECT_EQ(static_cast<mode_t>(S_IFLNK), typeOf(d + "/a.jpg"));
         EXPECT_EQ((std::set<std::string>{"a.jpg", "b.jpg"}), names(d));
       }},
      {"names of 250 and 255 bytes", false,
       [&](const std::string& d, const User& u) {
         // 82 three-byte characters and ".jpg": 250 bytes.
         std::string name;
         for (int i = 0; i < 82; ++i) name += "\xE5\x9B\xBE";
         own(d + "/" + name + ".jpg", u, 0600);
         return name + ".jpg";
       },
       [&](const std::string& d, const User&, bool saved, const Kept& before) {
         EXPECT_TRUE(saved);
         std::string name;
         for (int i = 0; i < 82; ++i) name += "\xE5\x9B\xBE";
         replacedKeeping(d + "/" + name + ".jpg", before);
         EXPECT_EQ(size_t{1}, names(d).size());
       }},
      {"a new name of 255 bytes", false,
       [&](const std::string&, const User&) {
         return std::string(251, 'n') + ".jpg";
       },
       [&](const std::string& d, const User&, bool saved, const Kept&) {
         EXPECT_TRUE(saved);
         EXPECT_EQ(24, jpegWidth(d + "/" + std::string(251, 'n') + ".jpg"));
         EXPECT_EQ(size_t{1}, names(d).size());
       }},
      {"a link to a name that is not UTF-8", false,
       [&](const std::string& d, const User& u) {
         own(d + "/t\xFE.jpg", u, 0644);
         EXPECT_EQ(0, symlink("t\xFE.jpg", (d + "/link.jpg").c_str()));
         return std::string("link.jpg");
       },
       [&](const std::string& d, const User&, bool saved, const Kept&) {
         EXPECT_TRUE(saved);
         EXPECT_EQ(24, jpegWidth(d + "/t\xFE.jpg"));
         EXPECT_EQ((std::set<std::string>{"link.jpg", "t\xFE.jpg"}), names(d));
       }},
  };
  int ran = 0;
  for (const User& user : users()) {
    for (const Case& c : cases) {
      if (c.needsRoot && geteuid() != 0) continue;
      SCOPED_TRACE(std::string(c.name) + ", as " + user.name);
      const std::string d = path(std::to_string(ran++));
      ASSERT_EQ(0, mkdir(d.c_str(), 0755));
      ASSERT_EQ(0, chown(d.c_str(), user.uid, user.gid));
      const std::string target = c.setup(d, user);
      const std::string full = d + "/" + target;
      const Kept before =
          typeOf(full) == S_IFREG ? kept(full) : Kept{0, 0, 0, 0, "", ""};
      const Saved result = saveAs(user, d, target, image);
      chmod(d.c_str(), 0755);
      // Written exactly where a plain write may write.
      EXPECT_EQ(result.plainWriteMay, result.saved);
      c.check(d, user, result.saved, before);
      // Nothing is left beside the target.
      for (const std::string& name : names(d))
        EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
    }
  }
}

// A directory whose own name is not UTF-8, and one deeper than the longest
// path: the names are kept to the byte, and a link stays a link.
TEST_F(CarefulReplace, NamesKeepTheirBytesAtAnyDepth) {
  const Bytes image = redGreenPng(24, 8);
  for (const User& user : users()) {
    SCOPED_TRACE(user.name);
    const std::string d = path(std::string("d\xFF-") + user.name);
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    ASSERT_EQ(0, chown(d.c_str(), user.uid, user.gid));
    EXPECT_TRUE(saveAs(user, d, "a.jpg", image).saved);
    EXPECT_TRUE(saveAs(user, d, "a.jpg", redGreenPng(16, 8)).saved);
    EXPECT_EQ(16, jpegWidth(d + "/a.jpg"));
    EXPECT_EQ(std::set<std::string>{"a.jpg"}, names(d));

    // Twenty levels of 250 bytes: past PATH_MAX, reached a step at a time.
    std::string deep = path(std::string("deep-") + user.name);
    const std::string step(250, 's');
    ASSERT_EQ(0, mkdir(deep.c_str(), 0755));
    int fd = open(deep.c_str(), O_PATH | O_DIRECTORY);
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(0, mkdirat(fd, step.c_str(), 0755));
      const int next = openat(fd, step.c_str(), O_PATH | O_DIRECTORY);
      close(fd);
      fd = next;
      deep += "/" + step;
    }
    ASSERT_GT(deep.size(), size_t{PATH_MAX});
    ASSERT_EQ(0, fchownat(fd, "", user.uid, user.gid, AT_EMPTY_PATH));
    const int real = openat(fd, "real.jpg", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(real, 0);
    ASSERT_EQ(0, fchown(real, user.uid, user.gid));
    close(real);
    ASSERT_EQ(0, symlinkat("real.jpg", fd, "link.jpg"));
    EXPECT_TRUE(saveAs(user, deep, "link.jpg", image).saved);
    struct stat st;
    ASSERT_EQ(0, fstatat(fd, "link.jpg", &st, AT_SYMLINK_NOFOLLOW));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(0, fstatat(fd, "real.jpg", &st, 0));
    EXPECT_GT(st.st_size, 0);
    close(fd);
  }
}

// While the new image is being written, before it takes the target's place,
// the new file is no more open than the target: not to the group or others
// under a wide umask, nor to a user the directory's default ACL names.
TEST_F(CarefulReplace, TheNewFileIsNeverMoreOpenThanTheOldWhileWritten) {
  const std::string d = path("private");
  ASSERT_EQ(0, mkdir(d.c_str(), 0755));
  ASSERT_EQ(0, std::system(("setfacl -d -m u:nobody:rw " + d).c_str()));
  const std::string target = d + "/secret.jpg";
  writeBytes(target, "old");
  ASSERT_EQ(0, chmod(target.c_str(), 0600));
  ASSERT_EQ(0, std::system(("setfacl -b " + target).c_str()));
  const Kept before{0, statusOf(target).st_mode, 0, 0, "", ""};

  // The observer sees the new file only if it looks before the rename; on a
  // busy machine it may look too late, so the save is repeated until it has
  // seen the file at least once.
  const mode_t savedMask = umask(0);
  std::vector<std::pair<mode_t, std::string>> seen;  // mode, ACL
  for (int round = 0; round < 50 && seen.empty(); ++round) {
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, d.c_str(), IN_CREATE), 0);
    std::thread observer([&] {
      alignas(inotify_event) char events[4096];
      const ssize_t n = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        const std::string name = d + "/" + e->name;
        struct stat st;
        if (lstat(name.c_str(), &st) == 0)
          seen.push_back(
              {st.st_mode & 07777, attribute(name, "system.posix_acl_access")});
        at += static_cast<ssize_t>(sizeof *e + e->len);
      }
    });
    EXPECT_TRUE(save(target, noisePng(512, 512)));
    observer.join();
    close(watch);
  }
  umask(savedMask);
  ASSERT_FALSE(seen.empty());
  // With an ACL the group bits are its mask, which bounds every named user
  // and group: no group or other bits, no access but the writer's.
  for (const auto& [mode, acl] : seen)
    EXPECT_EQ(0u, mode & 077)
        << std::oct << mode << (acl == "(none)" ? "" : " with an ACL");
  EXPECT_EQ(before.mode, statusOf(target).st_mode);
  EXPECT_EQ("(none)", attribute(target, "system.posix_acl_access"));
  EXPECT_EQ(512, jpegWidth(target));
}

}  // namespace
