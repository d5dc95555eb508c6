// The stand-in's Foundation object model: reference counts, per-thread
// autorelease pools, strings, numbers and dictionaries.
#include <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "desktop/desktop.h"
#include "macos_testing.h"

using macos_testing::liveObjects;

namespace {

// The fault is keyed by the exact text of `call`, such as "+[NSString alloc]". Building the scene
// fails nothing by itself; the caller hands it to a ScopedScene, which puts it in force.
desktop::Scene sceneFailing(const char* call) {
  desktop::Scene scene;
  scene.screen = {0, 0, 4, 4};
  scene.faults.failing.insert(call);
  return scene;
}

TEST(MacosFoundation, LastReleaseDeallocatesAndRetainOutlivesThePool) {
  NSString* kept;
  {
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    NSString* dropped = NSString::stringWithUTF8String_("dropped");
    kept = NSString::stringWithUTF8String_("kept");
    // Raises the count from 1 to 2, so the drain's release leaves 1 and `kept` stays valid after
    // the block. `dropped` goes from 1 to 0 and must not be touched after the drain.
    kept->retain();
    EXPECT_EQ(dropped->retainCount(), 1u);
    EXPECT_EQ(kept->retainCount(), 2u);
    EXPECT_EQ(liveObjects("NSString"), 2);
    pool->drain();
  }
  EXPECT_EQ(liveObjects("NSString"), 1);
  EXPECT_STREQ(kept->UTF8String(), "kept");
  kept->release();
  // With no class name the count covers objects of other classes too, so this also shows that
  // drain() disposed of the pool itself.
  EXPECT_EQ(liveObjects(), 0);
}

TEST(MacosFoundation, PoolsNestAndDrainingAnOuterPoolDrainsInnerOnes) {
  NSAutoreleasePool* outer = NSAutoreleasePool::alloc()->init();
  // The result is ignored on purpose: the string belongs to the innermost pool open at this
  // moment, which is `outer`.
  NSString::stringWithUTF8String_("outer");
  NSAutoreleasePool* inner = NSAutoreleasePool::alloc()->init();
  NSString::stringWithUTF8String_("inner");
  EXPECT_EQ(macos_testing::autoreleasePoolDepth(), 2u);
  inner->drain();
  EXPECT_EQ(liveObjects("NSString"), 1);  // only the inner pool's string went

  NSAutoreleasePool::alloc()->init();  // left open: the outer drain takes it
  NSString::stringWithUTF8String_("forgotten");
  // Two pools are open here, and draining the lower one takes the depth from 2 straight to 0.
  outer->drain();
  EXPECT_EQ(macos_testing::autoreleasePoolDepth(), 0u);
  EXPECT_EQ(liveObjects(), 0);
}

TEST(MacosFoundation, EachThreadHasItsOwnPoolStack) {
  NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
  // Neither starting value is one the checks accept, so a thread body that failed to assign them
  // could not pass. The join comes before the reads, so they don't race with the thread.
  long onThread = -1;
  size_t depthOnThread = 99;
  std::thread([&] {
    depthOnThread = macos_testing::autoreleasePoolDepth();
    NSAutoreleasePool* own = NSAutoreleasePool::alloc()->init();
    NSString::stringWithUTF8String_("thread");
    own->drain();
    onThread = liveObjects("NSString");
  }).join();
  EXPECT_EQ(depthOnThread, 0u);
  EXPECT_EQ(onThread, 0);  // drained by the thread's own pool
  EXPECT_EQ(macos_testing::autoreleasePoolDepth(), 1u);
  pool->drain();
}

TEST(MacosFoundation, AutoreleaseWithoutAPoolLeaksAndSaysSo) {
  testing::internal::CaptureStderr();
  // The warning is written while the string is being created, so the capture has to be running
  // already.
  NSString* leaked = NSString::stringWithUTF8String_("leaked");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("autoreleased with no pool in place"), std::string::npos);
  EXPECT_EQ(liveObjects("NSString"), 1);
  // No pool will ever release this reference, so the test gives it up by hand to end with nothing
  // live.
  leaked->release();
  EXPECT_EQ(liveObjects(), 0);
}

TEST(MacosFoundation, StringWithFormatModelsObjectsAndPercentSigns) {
  NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
  // The argument holds conversions of its own; they must come out as plain text, not be expanded a
  // second time.
  NSString* owner = NSString::stringWithUTF8String_("100% Pure %@ %d");
  struct {
    NSString* format;
    NSObject* argument;
    const char* expected;  // null: no string
  } cases[] = {
      {NSSTR("%@"), owner, "100% Pure %@ %d"},
      {NSSTR("((unknown))"), nullptr, "((unknown))"},
      {NSSTR("[%@]"), NSNumber::numberWithInt_(-7), "[-7]"},
      {NSSTR("50%%"), nullptr, "50%"},
      {NSSTR("%d"), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    NSString* s = NSString::stringWithFormat_(c.format, c.argument);
    if (c.expected == nullptr) {
      EXPECT_EQ(s, nullptr) << c.format->UTF8String();
    } else {
      // Stops the test here, because the next check dereferences `s`.
      ASSERT_NE(s, nullptr) << c.format->UTF8String();
      EXPECT_STREQ(s->UTF8String(), c.expected);
    }
  }
  pool->drain();
  EXPECT_EQ(liveObjects(), 0);
}

TEST(MacosFoundation, IsEqualComparesCharactersExactly) {
  NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
  NSString* dock = NSString::stringWithUTF8String_("Dock");
  EXPECT_TRUE(dock->isEqual_(NSSTR("Dock")));
  EXPECT_FALSE(dock->isEqual_(NSSTR("dock")));
  EXPECT_FALSE(dock->isEqual_(NSSTR("Dock ")));
  EXPECT_FALSE(dock->isEqual_(nullptr));
  EXPECT_FALSE(dock->isEqual_(NSNumber::numberWithInt_(1)));
  EXPECT_TRUE(
      NSNumber::numberWithInt_(2)->isEqual_(NSNumber::numberWithInt_(2)));
  pool->drain();
}

TEST(MacosFoundation, DictionaryLooksUpByEqualKeysAndOwnsItsEntries) {
  NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
  NSObject* keys[] = {NSString::stringWithUTF8String_("a"), NSSTR("b")};
  NSObject* values[] = {NSNumber::numberWithInt_(1),
                        NSNumber::numberWithDouble_(2.5)};
  // Values come before keys, paired by index: "a" gets 1 and "b" gets 2.5. The dictionary comes
  // from alloc, so the pool doesn't own it and the test must release it.
  NSDictionary* d =
      NSDictionary::alloc()->initWithObjects_forKeys_count_(values, keys, 2);
  // Draining before the lookups leaves the dictionary's own references as all that keeps its
  // entries alive. The NSSTR key isn't counted as live.
  pool->drain();
  EXPECT_EQ(liveObjects(), 4);  // the dictionary, its key "a", two numbers
  // The lookup key is a different object from the stored one, so a match has to come from
  // equality, not identity.
  auto* a = dynamic_cast<NSNumber*>(d->objectForKeyedSubscript_(NSSTR("a")));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->intValue(), 1);
  EXPECT_EQ(d->objectForKeyedSubscript_(NSSTR("c")), nullptr);
  d->release();
  EXPECT_EQ(liveObjects(), 0);
}

TEST(MacosFoundation, IntValueTruncatesTowardZero) {
  NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
  EXPECT_EQ(NSNumber::numberWithDouble_(2.9)->intValue(), 2);
  // Tells truncation from flooring, which would give -3.
  EXPECT_EQ(NSNumber::numberWithDouble_(-2.9)->intValue(), -2);
  pool->drain();
}

TEST(MacosFoundation, AnAllocFaultFailsThatClassOnly) {
  macos_testing::ScopedScene scene(sceneFailing("+[NSString alloc]"));
  NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(NSString::stringWithUTF8String_("x"), nullptr);
  // The format and its argument are constants, but the result needs a new NSString, so the fault
  // reaches this call as well.
  EXPECT_EQ(NSString::stringWithFormat_(NSSTR("%@"), NSSTR("x")), nullptr);
  EXPECT_NE(NSNumber::numberWithInt_(1), nullptr);
  pool->drain();
  EXPECT_EQ(liveObjects(), 0);
}

}  // namespace
