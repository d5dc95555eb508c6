// NSScreen over the desktop model's monitors: GNUstep's own screens come
// from its display server, which the stand-in does not run, so +screens and
// +mainScreen are answered with screens of the monitors instead.
#import <AppKit/AppKit.h>
#import <objc/runtime.h>

#include <vector>

#include "desktop/source.h"
#include "stand_in.h"

@interface OmbrixScreen : NSScreen {
 @private
  NSRect frame_, visibleFrame_;
  CGFloat scale_;
  NSString* name_;           // retained
  NSDictionary* described_;  // retained
}
- (instancetype)initWithMonitor:(const desktop::Monitor&)monitor
                         number:(uint32_t)number
                     mainBottom:(double)mainBottom;
@end

namespace {

// Cocoa's coordinates: y up, 0 at the main display's bottom edge.
NSRect cocoaRect(const desktop::Rect& r, double mainBottom) {
  return NSMakeRect(r.left, mainBottom - (double(r.top) + r.height), r.width,
                    r.height);
}

}  // namespace

@implementation OmbrixScreen

- (instancetype)initWithMonitor:(const desktop::Monitor&)monitor
                         number:(uint32_t)number
                     mainBottom:(double)mainBottom {
  // NSScreen refuses -init (its screens come from +screens alone); what
  // alloc gives, zeroed, needs nothing more.
  frame_ = cocoaRect(monitor.bounds, mainBottom);
  // Without a known work area the whole screen is visible.
  visibleFrame_ =
      cocoaRect(monitor.workArea.value_or(monitor.bounds), mainBottom);
  scale_ = monitor.scale;
  name_ = [[NSString alloc] initWithUTF8String:monitor.name.c_str()];
  described_ = [[NSDictionary alloc]
      initWithObjectsAndKeys:[NSNumber numberWithUnsignedInt:number],
                             @"NSScreenNumber", nil];
  return self;
}

- (void)dealloc {
  [name_ release];
  [described_ release];
  [super dealloc];
}

- (NSRect)frame {
  return frame_;
}
- (NSRect)visibleFrame {
  return visibleFrame_;
}
- (CGFloat)backingScaleFactor {
  return scale_;
}
- (NSString*)localizedName {
  return name_;
}
- (NSDictionary*)deviceDescription {
  return described_;
}

@end

namespace {

// The screens, the main one first, numbered as CGGetActiveDisplayList
// numbers the displays (their place in the desktop's order plus one).
NSArray* screens(id, SEL) {
  NSMutableArray* out = [NSMutableArray array];
  desktop::Source* d = macos::display();
  if (d == nullptr) return out;
  const std::vector<desktop::Monitor> monitors = d->monitors();
  size_t main = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) {
      main = i;
      break;
    }
  }
  if (monitors.empty()) return out;
  const double mainBottom =
      double(monitors[main].bounds.top) + monitors[main].bounds.height;
  for (size_t k = 0; k < monitors.size(); ++k) {
    const size_t i = k == 0 ? main : (k <= main ? k - 1 : k);
    OmbrixScreen* screen =
        [[OmbrixScreen alloc] initWithMonitor:monitors[i]
                                       number:static_cast<uint32_t>(i + 1)
                                   mainBottom:mainBottom];
    if (screen == nil) continue;
    [out addObject:screen];
    [screen release];
  }
  return out;
}

NSScreen* mainScreen(id self, SEL selector) {
  NSArray* all = screens(self, selector);
  return [all count] > 0 ? [all objectAtIndex:0] : nil;
}

}  // namespace

@interface OmbrixScreenHooks : NSObject
@end

@implementation OmbrixScreenHooks
+ (void)load {
  // Found by name, not sent a message, as the object hooks are.
  Class screen = objc_getClass("NSScreen");
  method_setImplementation(class_getClassMethod(screen, @selector(screens)),
                           reinterpret_cast<IMP>(screens));
  method_setImplementation(class_getClassMethod(screen, @selector(mainScreen)),
                           reinterpret_cast<IMP>(mainScreen));
}
@end
