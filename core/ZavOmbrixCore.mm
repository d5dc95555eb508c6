#import "ZavOmbrixCore.h"

#import <AppKit/AppKit.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

#include <cmath>
#include <memory>
#include <vector>

#include "CxxExceptions.h"
#include "log_line.h"
#include "OmbrixCore.h"

namespace {

// A reference taken for the rest of a scope, given up however the scope is
// left (an Objective-C exception included); nil is allowed.
class Held {
 public:
  explicit Held(id object) : object_([object retain]) {}
  ~Held() { [object_ release]; }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  id object_;
};

// A reference the scope owns, given up however the scope is left.
class Owned {
 public:
  explicit Owned(id object) : object_(object) {}
  ~Owned() { [object_ release]; }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

 private:
  id object_;
};

// An array of the window server's that the scope owns; CFRelease when it
// is left.
class OwnedArray {
 public:
  explicit OwnedArray(CFArrayRef array) : array_(array) {}
  ~OwnedArray() { CFRelease(array_); }
  OwnedArray(const OwnedArray&) = delete;
  OwnedArray& operator=(const OwnedArray&) = delete;

 private:
  CFArrayRef array_;
};

// An image the scope owns; CGImageRelease when it is left.
class OwnedImage {
 public:
  explicit OwnedImage(CGImageRef image) : image_(image) {}
  ~OwnedImage() { CGImageRelease(image_); }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;

 private:
  CGImageRef image_;
};

// isEqual: against a constant text; a missing name equals nothing.
bool equals(id name, NSString* text) {
  return name != nil && [name isEqual:text];
}

// The record's name text, kept alive by the calling thread's autorelease
// pool: the owner's own text ("%" and all), or "((unknown))" without one.
// Empty when no string or no text can be made.
const char* nameText(id ownerName) {
  NSString* name = ownerName != nil
                       ? [NSString stringWithFormat:@"%@", ownerName]
                       : [NSString stringWithFormat:@"((unknown))"];
  if (name == nil) return "";
  Held held(name);
  // The text lives inside the string: the pool keeps it past this scope.
  [[name retain] autorelease];
  const char* text = [name UTF8String];
  return text != nullptr ? text : "";
}

// The record of `entry`'s window, or null when a rule leaves it out.
std::unique_ptr<WindowBounds> windowOf(NSDictionary* entry) {
  id state =
      [entry objectForKeyedSubscript:(__bridge NSString*)kCGWindowSharingState];
  if ([state intValue] == kCGWindowSharingNone) return nullptr;
  id windowName =
      [entry objectForKeyedSubscript:(__bridge NSString*)kCGWindowName];
  id ownerName =
      [entry objectForKeyedSubscript:(__bridge NSString*)kCGWindowOwnerName];
  Held heldWindowName(windowName), heldOwnerName(ownerName);
  if (equals(windowName, @"Dock") && equals(ownerName, @"Dock")) {
    return nullptr;
  }
  if (equals(windowName, @"Backstop Menubar")) return nullptr;

  auto record = std::make_unique<WindowBounds>();
  record->name = nameText(ownerName);
  // Bounds that cannot be converted read as zeros, whatever came before.
  CGRect rect = CGRectZero;
  id bounds =
      [entry objectForKeyedSubscript:(__bridge NSString*)kCGWindowBounds];
  if (!CGRectMakeWithDictionaryRepresentation((__bridge CFDictionaryRef)bounds,
                                              &rect)) {
    rect = CGRectZero;
  }
  record->left = truncateToInt64(rect.origin.x);
  record->top = truncateToInt64(rect.origin.y);
  record->width = truncateToInt64(rect.size.width);
  record->height = truncateToInt64(rect.size.height);
  return record;
}

// "name: reason" of an exception, for the caller's error.
void describe(id exception, std::string* failure) {
  NSString* text = [exception isKindOfClass:[NSException class]]
                       ? [NSString stringWithFormat:@"%@: %@", [exception name],
                                                    [exception reason]]
                       : [NSString stringWithFormat:@"%@", exception];
  const char* utf8 = [text UTF8String];
  failure->assign(utf8 != nullptr ? utf8 : "an Objective-C exception");
}

}  // namespace

int64_t truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  if (value >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<int64_t>(value);
}

@implementation ZavOmbrixCore

- (int64_t)createScreenShot:(unsigned char**)data
                      owner:(NSBitmapImageRep**)owner
                   maxBytes:(int64_t)maxBytes {
  CGImageRef image =
      CGWindowListCreateImage(CGRectInfinite, kCGWindowListOptionOnScreenOnly,
                              kCGNullWindowID, kCGWindowImageDefault);
  if (image == nullptr) return kCaptureFailed;
  OwnedImage ownedImage(image);
  // The bitmap holds at least the image's rows; refuse it before its
  // pixels are had when that is already too much.
  size_t planeBytes = 0;
  if (__builtin_mul_overflow(CGImageGetBytesPerRow(image),
                             CGImageGetHeight(image), &planeBytes) ||
      planeBytes > static_cast<uint64_t>(maxBytes)) {
    return kCaptureTooLarge;
  }
  NSBitmapImageRep* representation =
      [[NSBitmapImageRep alloc] initWithCGImage:image];
  if (representation == nil) return kCaptureFailed;
  const NSInteger count = [representation bytesPerPlane];
  if (count > maxBytes) {
    [representation release];
    return kCaptureTooLarge;
  }
  // The method's own reference from alloc goes to the caller.
  *data = [representation bitmapData];
  *owner = representation;
  return count;
}

- (WindowList)getDesktopWindowBounds {
  std::vector<std::unique_ptr<WindowBounds>> records;
  CFArrayRef windows = CGWindowListCopyWindowInfo(
      kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
  // No answer from the window server: no windows.
  if (windows == nullptr) return WindowList();
  OwnedArray ownedWindows(windows);
  for (CFIndex i = 0; i < CFArrayGetCount(windows); ++i) {
    NSDictionary* entry =
        (__bridge NSDictionary*)CFArrayGetValueAtIndex(windows, i);
    Held heldEntry(entry);
    if (std::unique_ptr<WindowBounds> record = windowOf(entry)) {
      records.push_back(std::move(record));
    }
  }
  WindowList list;
  list.reserve(records.size());
  for (auto& record : records) list.push_back(record.release());
  return list;
}

@end

namespace {

// One ZavOmbrixCore and its one message.
WindowList listWindows() {
  ZavOmbrixCore* zav = [[ZavOmbrixCore alloc] init];
  Owned ownedZav(zav);
  return zav != nil ? [zav getDesktopWindowBounds] : WindowList();
}

int64_t takeScreenShot(unsigned char** data, void** owner, int64_t maxBytes) {
  ZavOmbrixCore* zav = [[ZavOmbrixCore alloc] init];
  Owned ownedZav(zav);
  if (zav == nil) return kCaptureFailed;
  NSBitmapImageRep* representation = nil;
  const int64_t count = [zav createScreenShot:data
                                        owner:&representation
                                     maxBytes:maxBytes];
  if (count >= 0) *owner = representation;
  return count;
}

}  // namespace

WindowList c_getDesktopWindowBounds(std::string* failure) {
  writeLogLine("getDesktopWindowBounds Start...");
  WindowList list;
  @try {
    catchingCxxExceptions([&list] { list = listWindows(); }, failure);
  } @catch (id exception) {
    describe(exception, failure);
  }
  writeLogLine("getDesktopWindowBounds End...");
  return list;
}

int64_t c_captureScreen(unsigned char** data, void** owner, int64_t maxBytes,
                        std::string* failure) {
  writeLogLine("SaptureScreen Start...");
  int64_t count = kCaptureFailed;
  @try {
    if (!catchingCxxExceptions(
            [&] { count = takeScreenShot(data, owner, maxBytes); }, failure)) {
      count = kCaptureRaised;
    }
  } @catch (id exception) {
    describe(exception, failure);
    count = kCaptureRaised;
  }
  writeLogLine("SaptureScreen End...");
  return count;
}

void c_releaseScreenShot(void* owner) {
  [static_cast<NSBitmapImageRep*>(owner) release];
}
