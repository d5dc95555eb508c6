// Foundation, as far as ombrix uses it: reference-counted objects,
// autorelease pools, strings, numbers, arrays and dictionaries.
//
// Objective-C in C++. A class is a C++ class deriving from NSObject that
// names itself with NS_OBJECT_CLASS, which gives it the inherited +alloc
// and -init typed for the class. Every instance method is a member function
// named after its selector with each colon written as an underscore
// (isEqual: is isEqual_, initWithCGImage: is initWithCGImage_,
// createScreenShot:owner: is createScreenShot_owner_); class methods are
// static member functions. C++ cannot send a message to nil: where
// Objective-C relies on nil answering 0, the caller tests for null.
//
// Ownership follows Foundation's rules: alloc, new, copy and create give
// the caller a reference it gives up with release; every other result is
// borrowed, autoreleased or owned by its container. An -init... method that
// fails releases the object and returns null. Objects are counted while
// they live, so tests can check that a call gives back all it took.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

#define FOUNDATION_EXPORT __attribute__((visibility("default")))

typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef signed char BOOL;
#define YES static_cast<BOOL>(1)
#define NO static_cast<BOOL>(0)

class NSString;

class FOUNDATION_EXPORT NSObject {
 public:
  // A new object with one reference, owned by the caller; null when it
  // cannot be made (the fault "+[NSObject alloc]").
  static NSObject* alloc() { return allocInstance<NSObject>("NSObject"); }
  NSObject* init() { return this; }

  NSObject* retain();
  // Gives up one reference; the last one deallocates the object.
  void release();
  // Hands one reference to the calling thread's innermost autorelease
  // pool, which gives it up when drained. With no pool in place the
  // reference is leaked, with a line on standard error, as on the platform.
  NSObject* autorelease();
  NSUInteger retainCount() const;

  // Identity; strings and numbers compare their values.
  virtual BOOL isEqual_(NSObject* other);
  // An autoreleased text describing the object (a string: itself).
  virtual NSString* description();

  // The class's name, as the platform's class_getName gives it.
  virtual const char* objcClassName() const { return "NSObject"; }

 protected:
  NSObject() = default;
  virtual ~NSObject() = default;
  // Frees the object when its last reference is given up.
  virtual void dealloc();
  // Makes retain and release do nothing and leaves the object uncounted.
  void makeImmortal() { immortal_ = true; }

  // +alloc for class T (named `name`, also the name of its alloc fault).
  template <class T>
  static T* allocInstance(const char* name) {
    if (allocationFails(name)) return nullptr;
    T* object = new (std::nothrow) T();
    if (object != nullptr) object->didAllocate();
    return object;
  }

 private:
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;

  static bool allocationFails(const char* className);
  void didAllocate();

  std::atomic<long> references_{1};
  bool immortal_ = false;  // constant strings
};

// Gives a class the inherited +alloc and -init typed for it, and its name.
// Put it first in the class body; it leaves the access at private.
#define NS_OBJECT_CLASS(Name)                                             \
 public:                                                                  \
  static Name* alloc() { return ::NSObject::allocInstance<Name>(#Name); } \
  Name* init() { return static_cast<Name*>(::NSObject::init()); }         \
  const char* objcClassName() const override { return #Name; }            \
                                                                          \
 private:                                                                 \
  friend class ::NSObject

// Toll-free bridging, the stand-in's form of a __bridge cast: the object
// behind a Core Foundation reference, with no change of ownership. T must
// be the object's class or a base of it.
template <class T>
T* ns_bridge(CFTypeRef ref) {
  return static_cast<T*>(
      const_cast<NSObject*>(static_cast<const NSObject*>(ref)));
}
// And the other way: the Core Foundation reference of an object.
template <class Ref>
Ref cf_bridge(const NSObject* object) {
  return static_cast<Ref>(const_cast<void*>(static_cast<const void*>(object)));
}

// A literal string, the stand-in's form of @"text": a constant string.
#define NSSTR(text) ns_bridge<NSString>(CFSTR(text))

// A stack of pools per thread; each new pool goes on top of the calling
// thread's stack and receives that thread's autoreleased objects until it
// is drained.
class FOUNDATION_EXPORT NSAutoreleasePool : public NSObject {
 public:
  static NSAutoreleasePool* alloc() {
    return allocInstance<NSAutoreleasePool>("NSAutoreleasePool");
  }
  // Puts the pool on top of the calling thread's stack.
  NSAutoreleasePool* init();
  // Releases every object handed to the pool (and to pools above it, which
  // are drained first), takes it off the stack and deallocates it. Must be
  // called on the thread that made it.
  void drain();
  const char* objcClassName() const override { return "NSAutoreleasePool"; }

 private:
  friend class ::NSObject;
  NSAutoreleasePool() = default;
  std::vector<NSObject*> objects_;
};

class FOUNDATION_EXPORT NSString : public NSObject {
  NS_OBJECT_CLASS(NSString);

 public:
  // A new autoreleased string from `format` and its arguments, all of
  // them objects (NSObject*): "%@" is the next argument's description and
  // "%%" a percent sign; the rest of the format is copied as it is. Only
  // those two conversions are modelled: any other gives null, as does a
  // null format or a string that cannot be made.
  static NSString* stringWithFormat_(NSString* format, ...);
  // A new autoreleased string holding `text` (UTF-8); null for null.
  static NSString* stringWithUTF8String_(const char* text);
  NSString* initWithUTF8String_(const char* text);

  // The text as NUL-terminated UTF-8, valid while the string lives.
  const char* UTF8String() const { return text_.c_str(); }
  // True only for a string with the same characters (case-sensitive).
  BOOL isEqual_(NSObject* other) override;
  NSString* description() override { return this; }

 private:
  friend CFStringRef(::__CFStringMakeConstantString)(const char*);
  NSString() = default;
  std::string text_;
};

class FOUNDATION_EXPORT NSNumber : public NSObject {
  NS_OBJECT_CLASS(NSNumber);

 public:
  // New autoreleased numbers; null when one cannot be made.
  static NSNumber* numberWithInt_(int value);
  static NSNumber* numberWithDouble_(double value);

  // The value as a signed 32-bit integer (a fraction truncated toward 0).
  int intValue() const;
  double doubleValue() const;
  BOOL isEqual_(NSObject* other) override;
  NSString* description() override;

 private:
  NSNumber() = default;
  double value_ = 0;
};

class FOUNDATION_EXPORT NSArray : public NSObject {
  NS_OBJECT_CLASS(NSArray);

 public:
  // Retains each of the `count` objects (none may be null).
  NSArray* initWithObjects_count_(NSObject* const* objects, NSUInteger count);
  NSUInteger count() const { return objects_.size(); }
  // Borrowed; null out of range (where the platform raises).
  NSObject* objectAtIndex_(NSUInteger index) const;

 private:
  NSArray() = default;
  ~NSArray() override;
  std::vector<NSObject*> objects_;
};

class FOUNDATION_EXPORT NSDictionary : public NSObject {
  NS_OBJECT_CLASS(NSDictionary);

 public:
  // Retains each key and value (none may be null); a later key equal to an
  // earlier one replaces its value.
  NSDictionary* initWithObjects_forKeys_count_(NSObject* const* objects,
                                               NSObject* const* keys,
                                               NSUInteger count);
  NSUInteger count() const { return entries_.size(); }
  // The value under a key equal (isEqual:) to `key`, borrowed; null when
  // there is none.
  NSObject* objectForKeyedSubscript_(NSObject* key) const;

 private:
  NSDictionary() = default;
  ~NSDictionary() override;
  std::vector<std::pair<NSObject*, NSObject*>> entries_;
};
