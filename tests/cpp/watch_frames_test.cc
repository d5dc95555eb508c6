// The watch's frames over a backend of the test's own: a screen held in
// memory whose changes the test makes and reports, and which counts the
// bytes each read takes. After any sequence of changes, frames held and
// released, a frame equals the screen; only the damage is read.
#include "watch_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace ombrix {
namespace {

constexpr int32_t kWidth = 64, kHeight = 48;

// A screen slow to answer: a read that enters it waits until the test
// opens it (or a backstop that only a test gone wrong reaches).
class SlowRead {
 public:
  void enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    endedByOpen_ = changed_.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return opened_; });
  }
  void waitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = true;
    changed_.notify_all();
  }
  // Whether the read waited until open(), not until the backstop.
  bool endedByOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return endedByOpen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, opened_ = false, endedByOpen_ = false;
};

class MemoryScreen : public Backend {
 public:
  SlowRead* slow = nullptr;  // set: capture() waits in it first
  uint32_t pixels[kHeight][kWidth] = {};
  std::vector<Rect> damage;
  size_t bytesRead = 0;
  int32_t shownWidth = kWidth;  // what capture() reads: less, a monitor shrank

  void paint(const Rect& r, uint32_t value) {
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
      for (int32_t x = r.x; x < r.x + r.width; ++x) pixels[y][x] = value;
    }
    damage.push_back(r);
  }

  Capabilities capabilities() override { return {}; }
  std::vector<Monitor> monitors() override { return {}; }
  std::vector<WindowInfo> windows(const WindowQuery&) override { return {}; }
  std::optional<WindowInfo> window(uint32_t) override { return std::nullopt; }
  bool targetArea(const CaptureTarget&, Rect* area, Failure*) override {
    *area = {0, 0, kWidth, kHeight};
    return true;
  }
  bool capture(const CaptureTarget&, Image* image, Failure*) override {
    if (slow != nullptr) slow->enter();
    image->stride = static_cast<size_t>(shownWidth) * 4;
    image->size = image->stride * kHeight;
    image->pixels = static_cast<uint8_t*>(std::malloc(image->size));
    image->width = shownWidth;
    image->height = kHeight;
    image->bounds = {0, 0, shownWidth, kHeight};
    for (int32_t y = 0; y < kHeight; ++y) {
      std::memcpy(image->pixels + y * image->stride, pixels[y], image->stride);
    }
    bytesRead += image->size;
    return true;
  }
  bool recapture(const Rect& r, Image* image, Failure*) override {
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
      std::memcpy(image->pixels + y * image->stride + r.x * 4, &pixels[y][r.x],
                  static_cast<size_t>(r.width) * 4);
    }
    bytesRead += static_cast<size_t>(r.width) * r.height * 4;
    return true;
  }
  std::unique_ptr<DamageFeed> damageFeed(Failure*) override;
};

MemoryScreen* screen;

class Feed : public DamageFeed {
 public:
  bool take(std::vector<Rect>* out, Failure*) override {
    out->insert(out->end(), screen->damage.begin(), screen->damage.end());
    screen->damage.clear();
    return true;
  }
  // WatchFrames never waits: its owner does.
  void setWake(std::function<void()>) override {}
};
std::unique_ptr<DamageFeed> MemoryScreen::damageFeed(Failure*) {
  return std::make_unique<Feed>();
}

bool equalsScreen(const WatchFrame& f) {
  return std::memcmp(f.block->pixels, screen->pixels, sizeof screen->pixels) ==
         0;
}

class WatchFramesTest : public ::testing::Test {
 protected:
  void SetUp() override { screen = &memory; }
  MemoryScreen memory;
};

TEST_F(WatchFramesTest, OnlyTheDamageIsReadAndFramesEqualTheScreen) {
  Failure failure;
  WatchFrames frames({}, memory.damageFeed(&failure), 2);
  WatchFrame first;
  ASSERT_TRUE(frames.ready());
  ASSERT_TRUE(frames.produce(&first, &failure));
  EXPECT_EQ(memory.bytesRead, sizeof memory.pixels);
  EXPECT_TRUE(equalsScreen(first));

  // Nothing changed: no frame.
  ASSERT_TRUE(frames.collect(&failure));
  EXPECT_FALSE(frames.ready());

  memory.bytesRead = 0;
  memory.paint({10, 10, 4, 4}, 0x11223344);
  ASSERT_TRUE(frames.collect(&failure));
  ASSERT_TRUE(frames.ready());
  WatchFrame second;
  ASSERT_TRUE(frames.produce(&second, &failure));
  EXPECT_EQ(memory.bytesRead, size_t{4 * 4 * 4});
  EXPECT_TRUE(equalsScreen(second));
  EXPECT_NE(second.block, first.block);
  ASSERT_EQ(second.damage.size(), 1u);
}

TEST_F(WatchFramesTest,
       AnySequenceOfChangesHeldAndReleasedFramesEqualsTheScreen) {
  for (size_t maxPending : {1, 2, 4}) {
    Failure failure;
    WatchFrames frames({}, memory.damageFeed(&failure), maxPending);
    std::mt19937 random(static_cast<unsigned>(maxPending));
    std::vector<WatchFrame> held;
    WatchFrame f;
    ASSERT_TRUE(frames.produce(&f, &failure));
    held.push_back(f);
    size_t made = 0, blocked = 0, damagedBytes = 0;
    memory.bytesRead = 0;
    for (int round = 0; round < 400; ++round) {
      for (int k = 1 + random() % 3; k > 0; --k) {
        const int32_t x = random() % kWidth, y = random() % kHeight;
        const Rect r{x, y, 1 + static_cast<int32_t>(random() % (kWidth - x)),
                     1 + static_cast<int32_t>(random() % (kHeight - y))};
        memory.paint(r, static_cast<uint32_t>(random()));
      }
      ASSERT_TRUE(frames.collect(&failure));
      if (!frames.ready()) {
        ASSERT_EQ(held.size(), maxPending);
        ++blocked;
      } else {
        WatchFrame next;
        ASSERT_TRUE(frames.produce(&next, &failure));
        ASSERT_NE(next.block, nullptr);
        ASSERT_TRUE(equalsScreen(next)) << "round " << round;
        for (const Rect& d : next.damage) {
          damagedBytes += static_cast<size_t>(d.width) * d.height * 4;
        }
        held.push_back(next);
        ++made;
      }
      // Now and then, give back some of the held frames, oldest first.
      const size_t giving =
          random() % 3 == 0 ? random() % (held.size() + 1) : 0;
      for (size_t n = giving; n > 0; --n) {
        ASSERT_TRUE(
            frames.collected(held.front().block->pixels, held.front().lending));
        held.erase(held.begin());
      }
    }
    EXPECT_GT(made, 40u);
    EXPECT_GT(blocked, 0u);
    // The screen was read where the frames' damage says, nowhere else.
    EXPECT_EQ(memory.bytesRead, damagedBytes);
    frames.close();
    for (const WatchFrame& h : held) {
      EXPECT_TRUE(frames.collected(h.block->pixels, h.lending));
    }
  }
}

TEST_F(WatchFramesTest, ALateGiveBackOfAnEarlierLendingDoesNothing) {
  Failure failure;
  WatchFrames frames({}, memory.damageFeed(&failure), 1);
  WatchFrame first;
  ASSERT_TRUE(frames.produce(&first, &failure));
  ASSERT_TRUE(frames.collected(first.block->pixels, first.lending));
  memory.paint({0, 0, 2, 2}, 7);
  ASSERT_TRUE(frames.collect(&failure));
  WatchFrame second;
  ASSERT_TRUE(frames.produce(&second, &failure));
  ASSERT_EQ(second.block, first.block);  // the released block, reused
  EXPECT_FALSE(frames.collected(first.block->pixels, first.lending));
  memory.paint({0, 0, 2, 2}, 8);
  ASSERT_TRUE(frames.collect(&failure));
  EXPECT_FALSE(frames.ready()) << "the second frame is still held";
}

TEST_F(WatchFramesTest,
       AReleasedBlockIsReusedAtOnceAndFreedOnlyOnceItsBuffersAreGone) {
  Failure failure;
  WatchFrames frames({}, memory.damageFeed(&failure), 1);
  WatchFrame first;
  ASSERT_TRUE(frames.produce(&first, &failure));
  // Released, its Buffer still read (a pending write): the next frame is
  // read into the same block all the same.
  ASSERT_TRUE(frames.giveBack(first.block->pixels));
  memory.paint({0, 0, 2, 2}, 7);
  ASSERT_TRUE(frames.collect(&failure));
  ASSERT_TRUE(frames.ready());
  WatchFrame second;
  ASSERT_TRUE(frames.produce(&second, &failure));
  EXPECT_EQ(second.block, first.block);
  ASSERT_EQ(second.damage.size(), 1u);
  // Closed and released, the block is freed only once both Buffers are
  // collected (ASan reads freed memory here otherwise).
  frames.close();
  ASSERT_TRUE(frames.giveBack(second.block->pixels));
  EXPECT_TRUE(equalsScreen(second));
  EXPECT_FALSE(frames.collected(first.block->pixels, first.lending));
  EXPECT_TRUE(equalsScreen(second));
  EXPECT_TRUE(frames.collected(second.block->pixels, second.lending));
  EXPECT_EQ(frames.takeMemoryChange(), 0);
}

TEST_F(WatchFramesTest,
       BlocksGivenBackPastTheFewKeptAreFreedOnlyOnceTheirBuffersAreGone) {
  Failure failure;
  constexpr size_t kHeld = 6;
  WatchFrames frames({}, memory.damageFeed(&failure), kHeld);
  std::vector<WatchFrame> held;
  std::vector<std::vector<uint8_t>> shown;
  for (size_t i = 0; i < kHeld; ++i) {
    memory.paint({static_cast<int32_t>(i), 0, 1, 1}, 10 + i);
    ASSERT_TRUE(frames.collect(&failure));
    WatchFrame f;
    ASSERT_TRUE(frames.produce(&f, &failure));
    ASSERT_NE(f.block, nullptr);
    held.push_back(f);
    shown.emplace_back(f.block->pixels, f.block->pixels + f.block->size);
  }
  for (const WatchFrame& f : held)
    ASSERT_TRUE(frames.giveBack(f.block->pixels));
  // Later frames take the few blocks kept; the others are not reused, and
  // keep the exact bytes their Buffers showed while those live.
  std::vector<const WatchBlock*> reused;
  for (int i = 0; i < 8; ++i) {
    memory.paint({0, 1, 3, 3}, 50 + i);
    ASSERT_TRUE(frames.collect(&failure));
    WatchFrame f;
    ASSERT_TRUE(frames.produce(&f, &failure));
    ASSERT_TRUE(equalsScreen(f));
    reused.push_back(f.block);
    ASSERT_TRUE(frames.giveBack(f.block->pixels));
    EXPECT_TRUE(frames.collected(f.block->pixels, f.lending));
  }
  size_t untouched = 0;
  for (size_t i = 0; i < kHeld; ++i) {
    const WatchBlock* b = held[i].block;
    const bool taken =
        std::find(reused.begin(), reused.end(), b) != reused.end();
    if (taken) continue;
    ++untouched;
    EXPECT_EQ(std::memcmp(b->pixels, shown[i].data(), shown[i].size()), 0) << i;
  }
  EXPECT_GE(untouched, kHeld - 3);
  for (const WatchBlock* b : reused) {
    EXPECT_NE(std::find_if(held.begin(), held.end(),
                           [&](const WatchFrame& h) { return h.block == b; }),
              held.end())
        << "a new block made while released ones were free";
  }
  frames.close();
  for (const WatchFrame& f : held) {
    // A block reused since shows a later lending: this one's end is not it.
    const bool taken =
        std::find(reused.begin(), reused.end(), f.block) != reused.end();
    EXPECT_EQ(frames.collected(f.block->pixels, f.lending), !taken);
  }
  EXPECT_EQ(frames.takeMemoryChange(), 0);
}

TEST_F(WatchFramesTest, AFrameHasTheLayoutOfTheImageReadNotOfTheTarget) {
  Failure failure;
  memory.shownWidth = kWidth / 2;
  WatchFrames frames({}, memory.damageFeed(&failure), 2);
  WatchFrame f;
  ASSERT_TRUE(frames.produce(&f, &failure));
  EXPECT_EQ(f.width, kWidth / 2);
  EXPECT_EQ(f.stride, size_t{kWidth / 2} * 4);
  EXPECT_EQ(f.block->size, f.stride * kHeight);
  EXPECT_TRUE(frames.collected(f.block->pixels, f.lending));
}

TEST_F(WatchFramesTest, ACloseWhileAFrameIsReadDoesNotWaitForTheRead) {
  Failure failure;
  WatchFrames frames({}, memory.damageFeed(&failure), 2);
  SlowRead slow;
  memory.slow = &slow;
  WatchFrame frame;
  bool made = false;
  std::thread reader([&] { made = frames.produce(&frame, &failure); });
  slow.waitUntilEntered();
  // Both return with the read still waiting (what watchClose does): had
  // either waited for it, they would return only once the read gave up at
  // the backstop.
  frames.close();
  EXPECT_EQ(frames.takeMemoryChange(), 0);
  slow.open();
  reader.join();
  EXPECT_TRUE(slow.endedByOpen());
  // The read ended the close: its frame is not lent, and its block is
  // freed with the others.
  EXPECT_TRUE(made);
  EXPECT_EQ(frame.block, nullptr);
  EXPECT_FALSE(frames.ready());
  EXPECT_EQ(frames.takeMemoryChange(), 0);
  // Nothing is read once closed.
  memory.slow = nullptr;
  memory.bytesRead = 0;
  WatchFrame after;
  EXPECT_TRUE(frames.produce(&after, &failure));
  EXPECT_EQ(after.block, nullptr);
  EXPECT_EQ(memory.bytesRead, 0u);
}

}  // namespace

Backend& platformBackend() { return *screen; }

}  // namespace ombrix
