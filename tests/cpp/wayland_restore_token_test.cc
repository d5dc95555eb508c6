// The ScreenCast portal's restore token file against what may stand at its
// name: text that cannot go out as a D-Bus string, a FIFO nobody writes,
// links to someone else's files, a directory, a file too big; and the new
// token written without going through a link planted beside it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <string>

#include "restore_token.h"

namespace {

using desktop::wayland::forgetRestoreToken;
using desktop::wayland::readRestoreToken;
using desktop::wayland::writeRestoreToken;

// A state directory of the test's own as $XDG_STATE_HOME, with the token's
// directory in it; the variable is put back as it was.
class WaylandRestoreToken : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ombrix-token-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    state_ = pattern;
    ASSERT_EQ(0, mkdir((state_ + "/ombrix").c_str(), 0700));
    const char* before = std::getenv("XDG_STATE_HOME");
    hadState_ = before != nullptr;
    // Copied before the setenv below, which may invalidate the pointer getenv returned. hadState_
    // keeps a variable that was unset apart from one set to the empty string, so TearDown can
    // restore either.
    if (hadState_) stateBefore_ = before;
    setenv("XDG_STATE_HOME", state_.c_str(), 1);
  }
  void TearDown() override {
    if (hadState_) {
      setenv("XDG_STATE_HOME", stateBefore_.c_str(), 1);
    } else {
      unsetenv("XDG_STATE_HOME");
    }
    std::system(("rm -rf '" + state_ + "'").c_str());
  }
  std::string dir() const { return state_ + "/ombrix"; }
  std::string token() const { return dir() + "/screencast-restore-token"; }
  // Someone else's file, outside the token's directory.
  std::string victim() const { return state_ + "/victim"; }

  static void write(const std::string& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so the bytes are there for the next call. Opening truncates, so nothing of an earlier
    // case remains.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // lstat does not follow a link, so a link at p gives S_IFLNK whatever it points to; 0 means that
  // nothing could be found under the name.
  static mode_t typeOf(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  }
  // Lists whatever the token's directory holds, so a leftover temporary file shows up under any
  // name it was given.
  std::set<std::string> names() const {
    std::set<std::string> found;
    if (DIR* d = opendir(dir().c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") found.insert(name);
      }
      closedir(d);
    }
    return found;
  }

 private:
  std::string state_;
  bool hadState_ = false;
  std::string stateBefore_;
};

TEST_F(WaylandRestoreToken, TheFirstLineIsTakenOnlyWhenItCanBeSent) {
  // An empty token stands for a refusal. The limits are met from both sides: a line of 512 bytes
  // is taken and one of 513 is not, while the last file is refused for its 5004 bytes although its
  // first line, "abc", would do.
  const struct {
    const char* what;
    std::string file;
    std::string token;
  } cases[] = {
      {"a UUID", "5f0c9a4e-3b1d-4c6a-9e1f-2a7b8c9d0e1f\n",
       "5f0c9a4e-3b1d-4c6a-9e1f-2a7b8c9d0e1f"},
      {"no newline at the end", "abc", "abc"},
      {"a CR LF line, and a second line", "abc\r\nsecond\n", "abc"},
      {"UTF-8 beyond ASCII", "caf\xc3\xa9-\xf0\x9f\x94\x91\n",
       "caf\xc3\xa9-\xf0\x9f\x94\x91"},
      {"bytes that are not UTF-8", "\xff\xfe\x80token\n", ""},
      {"a sequence cut short", "abc\xe2\x82\n", ""},
      {"an overlong form", "\xc0\xaf\n", ""},
      {"a surrogate", "\xed\xa0\x80\n", ""},
      {"a code point past U+10FFFF", "\xf4\x90\x80\x80\n", ""},
      {"a control character",
       "ab\x01"
       "cd\n",
       ""},
      {"a NUL", std::string("ab\0cd\n", 6), ""},
      {"an empty first line", "\nabc\n", ""},
      {"a first line of 513 bytes", std::string(513, 'a') + "\n", ""},
      {"a first line of 512 bytes", std::string(512, 'a') + "\n",
       std::string(512, 'a')},
      {"a file of more than 4 KiB", "abc\n" + std::string(5000, 'x'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(token(), c.file);
    EXPECT_EQ(c.token, readRestoreToken());
  }
}

TEST_F(WaylandRestoreToken, NothingButARegularFileAtItsOwnNameIsRead) {
  // This line would pass as a token, so a read that followed the link would return it instead of
  // the empty string.
  write(victim(), "the victim's first line\n");
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"nothing there", [](const std::string&) {}},
      {"a link to someone else's file",
       [&](const std::string& p) {
         // A failed ASSERT returns from the lambda only; the loop still goes on to the read.
         ASSERT_EQ(0, symlink(victim().c_str(), p.c_str()));
       }},
      {"a directory",
       [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0700)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a trailing slash, rm removes a link itself and leaves the victim in place for the
    // next case.
    std::system(("rm -rf '" + token() + "'").c_str());
    c.make(token());
    EXPECT_EQ("", readRestoreToken());
  }
}

TEST_F(WaylandRestoreToken, AFifoIsNotWaitedOn) {
  ASSERT_EQ(0, mkfifo(token().c_str(), 0600));
  // std::launch::async forces a thread of its own; a deferred call would not start until get(),
  // and the wait below could not time it.
  auto reading = std::async(std::launch::async, readRestoreToken);
  const bool returned =
      reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) {
    // A writer that goes at once lets a reader stuck in open or read go.
    const int writer = ::open(token().c_str(), O_WRONLY | O_NONBLOCK);
    // Closing the only writer gives a blocked reader its end of file. Without this, get() below
    // would hang the test instead of letting it fail. O_NONBLOCK makes the open fail at once if no
    // reader has the FIFO open.
    if (writer >= 0) ::close(writer);
  }
  EXPECT_TRUE(returned) << "the read waited for a writer of the FIFO";
  EXPECT_EQ("", reading.get());
}

TEST_F(WaylandRestoreToken, ANewTokenReplacesLinksWithoutWritingThroughThem) {
  const struct {
    const char* what;
    std::string link;
  } cases[] = {
      {"a link at the old temporary name", "screencast-restore-token.new"},
      {"a link at the token's name", "screencast-restore-token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf '" + dir() + "'/*").c_str());
    write(victim(), "the victim's\n");
    ASSERT_EQ(0, symlink(victim().c_str(), (dir() + "/" + c.link).c_str()));
    writeRestoreToken("5f0c9a4e-3b1d-4c6a-9e1f-2a7b8c9d0e1f");
    EXPECT_EQ("the victim's\n", contents(victim()));
    EXPECT_EQ(S_IFREG, typeOf(token()));
    EXPECT_EQ("5f0c9a4e-3b1d-4c6a-9e1f-2a7b8c9d0e1f\n", contents(token()));
    struct stat st;
    ASSERT_EQ(0, stat(token().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // Nothing left beside it but what was planted (unless that was the
    // token's own name, now replaced).
    std::set<std::string> expected = {"screencast-restore-token", c.link};
    // In the second case both names are the same, so the set holds one entry; in the first the
    // planted link must still be there beside the token.
    EXPECT_EQ(expected, names());
    EXPECT_EQ("5f0c9a4e-3b1d-4c6a-9e1f-2a7b8c9d0e1f", readRestoreToken());
  }
}

TEST_F(WaylandRestoreToken, ATokenThatCouldNotBeReadBackIsNotKept) {
  write(token(), "kept\n");
  // In turn: empty, more than one line, not UTF-8, and one byte over the longest line that is
  // read.
  for (const std::string& bad :
       {std::string(""), std::string("two\nlines"), std::string("\xff\xfe"),
        std::string(513, 'a')}) {
    writeRestoreToken(bad);
    // A refused token must leave the earlier one whole, neither truncated nor removed.
    EXPECT_EQ("kept\n", contents(token()));
  }
  EXPECT_EQ(std::set<std::string>{"screencast-restore-token"}, names());
}

TEST_F(WaylandRestoreToken, ForgettingRemovesTheNameNotWhatALinkNames) {
  write(victim(), "the victim's\n");
  ASSERT_EQ(0, symlink(victim().c_str(), token().c_str()));
  forgetRestoreToken();
  EXPECT_EQ(0u, typeOf(token()));
  EXPECT_EQ("the victim's\n", contents(victim()));
}

}  // namespace
