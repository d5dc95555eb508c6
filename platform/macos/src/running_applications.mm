// NSRunningApplication over the desktop model: the processes owning its
// windows, each known by the pid, name, executable path and bundle
// identifier a window of it gives. GNUstep's own list holds only the
// applications its workspace launched, so
// +runningApplicationWithProcessIdentifier: is answered here.
#import <AppKit/AppKit.h>
#import <objc/runtime.h>

#include <vector>

#include "desktop/source.h"
#include "stand_in.h"

@interface OmbrixRunningApplication : NSRunningApplication {
 @private
  pid_t pid_;
  NSString* name_;      // retained; nil: unknown
  NSURL* executable_;   // retained; nil: unknown
  NSString* bundleId_;  // retained; nil: no bundle
}
- (instancetype)initWithWindow:(const desktop::Window&)window;
@end

@implementation OmbrixRunningApplication

- (instancetype)initWithWindow:(const desktop::Window&)window {
  self = [super init];
  if (self == nil) return nil;
  pid_ = static_cast<pid_t>(*window.ownerPid);
  if (window.owner) {
    name_ = [[NSString alloc] initWithUTF8String:window.owner->c_str()];
  }
  if (window.ownerPath) {
    executable_ = [[NSURL alloc]
        initFileURLWithPath:[NSString stringWithUTF8String:window.ownerPath
                                                               ->c_str()]];
  }
  if (window.ownerBundleId) {
    bundleId_ =
        [[NSString alloc] initWithUTF8String:window.ownerBundleId->c_str()];
  }
  return self;
}

- (void)dealloc {
  [name_ release];
  [executable_ release];
  [bundleId_ release];
  [super dealloc];
}

- (pid_t)processIdentifier {
  return pid_;
}
- (NSString*)localizedName {
  return name_;
}
- (NSURL*)executableURL {
  return executable_;
}
- (NSURL*)bundleURL {
  return nil;
}
- (NSString*)bundleIdentifier {
  return bundleId_;
}

@end

namespace {

// The process `pid` as the first window it owns describes it; nil when no
// window of the desktop is its (a process gone, or one without windows).
id runningApplication(id, SEL, pid_t pid) {
  desktop::Source* d = macos::display();
  if (d == nullptr || macos::fails("NSRunningApplication")) return nil;
  for (const desktop::Window& w : d->windows()) {
    if (w.gone || !w.ownerPid || *w.ownerPid != pid) continue;
    return [[[OmbrixRunningApplication alloc] initWithWindow:w] autorelease];
  }
  return nil;
}

}  // namespace

@interface OmbrixRunningApplicationHooks : NSObject
@end

@implementation OmbrixRunningApplicationHooks
+ (void)load {
  // Found by name, not sent a message, as the object hooks are.
  Class running = objc_getClass("NSRunningApplication");
  method_setImplementation(
      class_getClassMethod(running,
                           @selector(runningApplicationWithProcessIdentifier:)),
      reinterpret_cast<IMP>(runningApplication));
}
@end
