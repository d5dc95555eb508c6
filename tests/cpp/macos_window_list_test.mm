// The macOS window walk below the binding, over GNUstep's objects: what it
// lists when the window server or the bounds fail, that it gives back every
// reference it took, and that an exception of the platform stays inside.
#import <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "OmbrixCore.h"
#include "ScopedAutoreleasePool.h"
#include "ZavOmbrixCore.h"
#include "desktop/desktop.h"
#include "macos_testing.h"

using macos_testing::liveObjects;

namespace {

struct Listed {
  std::string name;
  int64_t left, top, width, height;
  bool operator==(const Listed& o) const {
    return name == o.name && left == o.left && top == o.top &&
           width == o.width && height == o.height;
  }
};

std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << l.name << " " << l.left << "," << l.top << " " << l.width << "x"
            << l.height;
}

desktop::Window window(const char* owner, desktop::Rect bounds) {
  desktop::Window w;
  w.owner = owner;
  w.title = "a window";
  w.bounds = bounds;
  return w;
}

desktop::Scene sceneOf(std::vector<desktop::Window> windows) {
  desktop::Scene scene;
  scene.screen = {0, 0, 1920, 1080};
  scene.windows = std::move(windows);
  return scene;
}

// Lists the windows as the handler does, copying the names before the pool
// goes, and deletes the records. *failure as the core leaves it.
std::vector<Listed> listWindows(std::string* failure = nullptr) {
  std::vector<Listed> out;
  std::string ignored;
  ScopedAutoreleasePool pool;
  OmbrixCore core;
  for (WindowBounds* r :
       core.getDesktopWindowBounds(failure != nullptr ? failure : &ignored)) {
    out.push_back({r->name, r->left, r->top, r->width, r->height});
    delete r;
  }
  return out;
}

TEST(MacosWindowList, ListsOwnersAndBoundsInWindowServerOrder) {
  macos_testing::ScopedScene scene(
      sceneOf({window("Finder", {10, 20, 300, 200}),
               window("Safari", {-1280, 5, 1280, 800})}));
  EXPECT_EQ(listWindows(),
            (std::vector<Listed>{{"Finder", 10, 20, 300, 200},
                                 {"Safari", -1280, 5, 1280, 800}}));
  EXPECT_EQ(liveObjects(), 0) << "objects left after the pool was drained";
}

// Every object of the window server's list (the array, each entry, each
// value) has, once the walk is over and its pool drained, the retain count
// it was handed out with: the walk's retains were all released, and the
// array's one reference (the caller's) given back. The recorder's own
// reference keeps the objects alive to be looked at.
TEST(MacosWindowList, GivesBackEveryReferenceOfTheWindowList) {
  desktop::Window noName = window("Mail", {5, 6, 7, 8});
  noName.title.reset();
  desktop::Window noOwner = window("x", {1, 1, 1, 1});
  noOwner.owner.reset();
  desktop::Window dock = window("Dock", {0, 0, 1, 1});
  dock.title = "Dock";
  desktop::Window unshared = window("Secret", {0, 0, 1, 1});
  unshared.sharingState = 0;
  macos_testing::ScopedScene scene(sceneOf(
      {window("Finder", {10, 20, 300, 200}), noName, noOwner, dock, unshared}));
  macos_testing::ScopedWindowListRecorder recorder;
  EXPECT_EQ(listWindows().size(), 3u);
  ASSERT_EQ(recorder.lists().size(), 1u);
  const std::vector<macos_testing::RecordedObject>& objects =
      recorder.lists()[0];
  // The array, 5 entries, and per entry its values and the 4 numbers of
  // its bounds.
  EXPECT_GT(objects.size(), 1u + 5 * 5);
  for (size_t i = 0; i < objects.size(); ++i) {
    id object = (__bridge id)objects[i].object;
    EXPECT_EQ([object retainCount], objects[i].retainCount)
        << "object " << i << ": " << [[object description] UTF8String];
  }
}

// The name texts are the walk's strings, kept by the handler's pool alone:
// they stay valid while other pools come and go, and the pool's going
// frees them (a leak fails the sanitizer run).
TEST(MacosWindowList, NameTextsLiveUntilThePoolIsDrained) {
  macos_testing::ScopedScene scene(
      sceneOf({window("Finder", {0, 0, 1, 1}), window("Mail", {0, 0, 1, 1})}));
  std::vector<WindowBounds*> list;
  std::string failure;
  {
    ScopedAutoreleasePool pool;
    list = OmbrixCore().getDesktopWindowBounds(&failure);
    ASSERT_EQ(list.size(), 2u);
    {
      ScopedAutoreleasePool inner;
      for (int i = 0; i < 100; ++i) [NSString stringWithFormat:@"%d", i];
    }
    EXPECT_STREQ(list[0]->name, "Finder");
    EXPECT_STREQ(list[1]->name, "Mail");
  }
  EXPECT_TRUE(failure.empty());
  EXPECT_EQ(liveObjects(), 0);
  for (WindowBounds* r : list) delete r;
}

// A window that vanishes while the window server takes its snapshot is not
// in the list.
TEST(MacosWindowList, LeavesOutAWindowThatVanished) {
  desktop::Window vanishing = window("Gone", {1, 1, 1, 1});
  vanishing.handle = 0x10002;
  desktop::Scene s = sceneOf({window("Finder", {1, 2, 3, 4}), vanishing});
  s.faults.vanishing.insert(0x10002);
  macos_testing::ScopedScene scene(s);
  EXPECT_EQ(listWindows(), (std::vector<Listed>{{"Finder", 1, 2, 3, 4}}));
}

TEST(MacosWindowList, UnconvertibleBoundsGiveZerosNotAnEarlierEntrys) {
  desktop::Window good = window("Good", {11, 22, 33, 44});
  desktop::Window noHeight = window("NoHeight", {0, 0, 0, 0});
  noHeight.pointBounds = desktop::PointBounds{1.0, 2.0, 3.0, std::nullopt};
  macos_testing::ScopedScene scene(sceneOf({good, noHeight}));
  EXPECT_EQ(listWindows(), (std::vector<Listed>{{"Good", 11, 22, 33, 44},
                                                {"NoHeight", 0, 0, 0, 0}}));
}

TEST(MacosWindowList, AFailingConversionGivesZeros) {
  desktop::Scene s = sceneOf({window("Finder", {11, 22, 33, 44})});
  s.faults.failing.insert("CGRectMakeWithDictionaryRepresentation");
  macos_testing::ScopedScene scene(s);
  EXPECT_EQ(listWindows(), (std::vector<Listed>{{"Finder", 0, 0, 0, 0}}));
  EXPECT_EQ(liveObjects(), 0);
}

// The window server answering nothing, and the walk's object not being
// made, both give an empty list with both lines written.
TEST(MacosWindowList, FailuresGiveAnEmptyListAndBothLines) {
  for (const char* fault :
       {"CGWindowListCopyWindowInfo", "+[ZavOmbrixCore alloc]"}) {
    desktop::Scene s = sceneOf({window("Finder", {1, 2, 3, 4})});
    s.faults.failing.insert(fault);
    macos_testing::ScopedScene scene(s);
    testing::internal::CaptureStdout();
    const std::vector<Listed> listed = listWindows();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(listed.empty()) << fault;
    EXPECT_EQ(out, "getDesktopWindowBounds Start...\n"
                   "getDesktopWindowBounds End...\n")
        << fault;
    EXPECT_EQ(liveObjects(), 0) << fault;
  }
}

// An exception raised by the window server is caught in the core: an empty
// list, its name and reason for the caller, both lines, nothing left alive,
// and the next walk works.
TEST(MacosWindowList, AnExceptionOfThePlatformBecomesAFailure) {
  desktop::Scene s = sceneOf({window("Finder", {1, 2, 3, 4})});
  s.faults.failing.insert("raise CGWindowListCopyWindowInfo");
  {
    macos_testing::ScopedScene scene(s);
    std::string failure;
    testing::internal::CaptureStdout();
    const std::vector<Listed> listed = listWindows(&failure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "getDesktopWindowBounds Start...\n"
              "getDesktopWindowBounds End...\n");
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(failure,
              "NSInternalInconsistencyException: CGWindowListCopyWindowInfo: "
              "the window server raised (a scene fault)");
    EXPECT_EQ(liveObjects(), 0);
  }
  macos_testing::ScopedScene scene(sceneOf({window("Finder", {1, 2, 3, 4})}));
  EXPECT_EQ(listWindows(), (std::vector<Listed>{{"Finder", 1, 2, 3, 4}}));
}

// So is a C++ exception thrown below the walk, which never reaches an
// Objective-C++ frame's @try.
TEST(MacosWindowList, ACxxExceptionBelowBecomesAFailure) {
  desktop::Scene s = sceneOf({window("Finder", {1, 2, 3, 4})});
  s.faults.failing.insert("bad_alloc CGWindowListCopyWindowInfo");
  macos_testing::ScopedScene scene(s);
  std::string failure;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(listWindows(&failure).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "getDesktopWindowBounds Start...\n"
            "getDesktopWindowBounds End...\n");
  EXPECT_EQ(failure, "std::bad_alloc");
  EXPECT_EQ(liveObjects(), 0);
}

TEST(MacosWindowList, TruncatesTowardZeroWithinRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    int64_t out;
  } cases[] = {{100.75, 100},
               {-0.5, 0},
               {-1919.5, -1919},
               {std::nan(""), 0},
               {1e300, INT64_MAX},
               {-inf, INT64_MIN},
               {9223372036854775807.0, INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(truncateToInt64(c.in), c.out) << c.in;
}

}  // namespace
