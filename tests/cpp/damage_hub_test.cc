// What a damage listener gives: the areas of one change together, never
// part of them; and of the pixels read with the damage, an area one read
// holds whole, as it was read (turned to red, green, blue, 255), until
// something drawn over it comes; nothing otherwise, so that the watcher
// reads the screen.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/damage.h"

namespace {

using desktop::DamagedPixels;
using desktop::DamageHub;
using desktop::Rect;

// A read of `area` whose pixels are all `value` (4 bytes each), with a
// stride wider than its rows.
std::shared_ptr<const DamagedPixels> readOf(const Rect& area, uint32_t value) {
  auto read = std::make_shared<DamagedPixels>();
  read->area = area;
  read->stride = static_cast<size_t>(area.width) * 4 + 8;
  read->pixels.assign(read->stride * static_cast<size_t>(area.height), 0);
  for (int32_t y = 0; y < area.height; ++y) {
    auto* row =
        reinterpret_cast<uint32_t*>(read->pixels.data() + y * read->stride);
    for (int32_t x = 0; x < area.width; ++x) row[x] = value;
  }
  return read;
}

constexpr uint32_t kUntouched = 0xdeadbeef;

// What readDamaged gives of `area`: each pixel's value, or empty when it
// gave nothing, in which case the buffer must be left as it was.
std::vector<uint32_t> given(desktop::DamageListener& l, const Rect& area) {
  std::vector<uint32_t> out(static_cast<size_t>(area.width) * area.height,
                            kUntouched);
  const bool read = l.readDamaged(area, reinterpret_cast<uint8_t*>(out.data()),
                                  static_cast<size_t>(area.width) * 4);
  if (!read) {
    for (uint32_t v : out) EXPECT_EQ(v, kUntouched) << "written, yet refused";
    return {};
  }
  return out;
}

// `area` as given from a read whose pixels are all `bgrx`: each the bytes
// red, green, blue, 255.
std::vector<uint32_t> all(const Rect& area, uint32_t bgrx) {
  const uint32_t rgba =
      0xff000000u | (bgrx & 0xff) << 16 | (bgrx & 0xff00) | (bgrx >> 16 & 0xff);
  return std::vector<uint32_t>(static_cast<size_t>(area.width) * area.height,
                               rgba);
}

TEST(DamageHub, AnAreaOneReadHoldsWholeIsGivenAsRead) {
  DamageHub hub;
  std::unique_ptr<desktop::DamageListener> l = hub.listen();
  const Rect read{100, 50, 64, 32};
  hub.add({read}, {readOf(read, 0x11223344)});
  struct Case {
    Rect area;
    bool given;
  } cases[] = {
      {read, true},
      {{110, 60, 10, 5}, true},   // inside
      {{100, 81, 64, 1}, true},   // its last row
      {{99, 50, 10, 10}, false},  // one column to the left
      {{150, 70, 20, 4}, false},  // past its right edge
      {{100, 82, 8, 1}, false},   // below it
      {{300, 300, 8, 8}, false},  // elsewhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area.left << "," << c.area.top << " "
                                    << c.area.width << "x" << c.area.height);
    EXPECT_EQ(given(*l, c.area),
              c.given ? all(c.area, 0x11223344) : std::vector<uint32_t>{});
  }
}

TEST(DamageHub, DamageOverAReadWithoutPixelsDropsIt) {
  DamageHub hub;
  std::unique_ptr<desktop::DamageListener> l = hub.listen();
  const Rect small{100, 100, 64, 64};
  hub.add({small}, {readOf(small, 1)});
  // Elsewhere, and touching its edge only: the read still shows its area.
  hub.add(Rect{300, 300, 500, 500});
  hub.add(Rect{164, 100, 10, 64});
  EXPECT_EQ(given(*l, small), all(small, 1));
  // A large change over one corner of it, its pixels not read: the read no
  // longer shows what is there, anywhere in it.
  hub.add(Rect{0, 0, 101, 101});
  EXPECT_EQ(given(*l, small), std::vector<uint32_t>{});
  EXPECT_EQ(given(*l, {150, 150, 4, 4}), std::vector<uint32_t>{});
}

TEST(DamageHub, TheNewestReadOfAnAreaIsGiven) {
  DamageHub hub;
  std::unique_ptr<desktop::DamageListener> l = hub.listen();
  const Rect wide{0, 0, 200, 20}, part{50, 0, 20, 20};
  hub.add({wide}, {readOf(wide, 1)});
  hub.add({part}, {readOf(part, 2)});
  EXPECT_EQ(given(*l, part), all(part, 2));
  // The older read met the newer change: it is gone, even where the
  // change did not reach.
  EXPECT_EQ(given(*l, {0, 0, 10, 10}), std::vector<uint32_t>{});
}

TEST(DamageHub, ReadsReachTheListenersAliveWhenTheyCame) {
  DamageHub hub;
  std::unique_ptr<desktop::DamageListener> first = hub.listen();
  const Rect area{10, 10, 8, 8};
  hub.add({area}, {readOf(area, 7)});
  std::unique_ptr<desktop::DamageListener> later = hub.listen();
  EXPECT_EQ(given(*first, area), all(area, 7));
  EXPECT_EQ(given(*later, area), std::vector<uint32_t>{});
  // Taking the damage leaves the read to be given.
  std::vector<Rect> taken;
  ASSERT_TRUE(first->take(&taken));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(given(*first, area), all(area, 7));
}

TEST(DamageHub, AChangesAreasAreTakenTogether) {
  // One thread reports changes of kAreas rectangles each (change k on row
  // k), the next once all of the last is taken; another takes all the
  // while. A take between two of a change's areas would give part of it
  // (which, with two processors or more, happens within a few changes).
  constexpr int kChanges = 2000;
  constexpr int kAreas = 32;
  DamageHub hub;
  std::unique_ptr<desktop::DamageListener> l = hub.listen();
  std::mutex mutex;
  std::condition_variable taken;
  int whole = -1;  // the last change taken whole, under mutex
  std::thread reporter([&] {
    for (int k = 0; k < kChanges; ++k) {
      std::vector<Rect> change;
      for (int i = 0; i < kAreas; ++i) change.push_back({i * 10, k, 4, 1});
      hub.add(change);
      std::unique_lock<std::mutex> lock(mutex);
      taken.wait(lock, [&] { return whole >= k; });
    }
  });
  std::vector<int> areasTaken(kChanges), takes(kChanges);
  for (int last = -1; last < kChanges - 1;) {
    std::vector<Rect> got;
    ASSERT_TRUE(l->take(&got));
    if (got.empty()) {
      std::this_thread::yield();
      continue;
    }
    const int k = got.front().top;
    ASSERT_TRUE(k >= 0 && k < kChanges);
    for (const Rect& r : got) EXPECT_EQ(r.top, k);
    areasTaken[k] += static_cast<int>(got.size());
    ++takes[k];
    if (areasTaken[k] == kAreas) {
      last = k;
      std::lock_guard<std::mutex> lock(mutex);
      whole = k;
      taken.notify_one();
    }
  }
  reporter.join();
  std::vector<int> inParts;
  for (int k = 0; k < kChanges; ++k) {
    if (takes[k] != 1) inParts.push_back(k);
  }
  EXPECT_EQ(inParts.size(), 0u) << "changes taken in part, the first "
                                << (inParts.empty() ? -1 : inParts[0]);
}

}  // namespace
