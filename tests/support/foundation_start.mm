// Starts Foundation and the bitmap class while the test program loads, as
// the runtime runs its +load: what GNUstep then allocates for the life of
// the process comes from __objc_exec_class, which the leak suppressions
// pass over, instead of from whichever test first touches Foundation.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

@interface OmbrixFoundationStart : NSObject
@end

@implementation OmbrixFoundationStart
+ (void)load {
  [NSObject class];
  [NSBitmapImageRep class];
}
@end
