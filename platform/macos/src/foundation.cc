// Foundation over plain C++: reference counts, per-thread autorelease
// pools, and the value classes.
#include <Foundation/Foundation.h>

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

#include <chrono>
#include <thread>

#include "desktop/source.h"
#include "macos_testing.h"
#include "stand_in.h"

namespace macos {
namespace {

// Implements object lifetime, autorelease pools and the value classes, and tracks how many objects
// of each class are alive. The release that drops the last reference reaches dealloc, which lowers
// the class's count and deletes the object. Factories such as numberWithDouble_ pass their result
// to autorelease, which needs a pool already initialised on the same thread; drain releases it
// later. Arrays and dictionaries retain what they hold and release it when destroyed. The live
// counts are shared by all threads under one mutex, while each thread has its own pools.
std::mutex& countsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Never destroyed, so objects released while the process exits can still be counted. Callers must
// hold countsMutex().
std::map<std::string, long>& liveCounts() {
  static auto* counts = new std::map<std::string, long>;
  return *counts;
}

// The calling thread's pools, innermost last.
std::vector<NSAutoreleasePool*>& poolStack() {
  thread_local std::vector<NSAutoreleasePool*> pools;
  return pools;
}

}  // namespace

desktop::Source* display() { return desktop::currentSource(); }

bool fails(const std::string& call) {
  desktop::Source* d = display();
  return d != nullptr && d->faults().fails(call);
}

void delay(const std::string& call) {
  desktop::Source* d = display();
  const uint32_t ms = d == nullptr ? 0 : d->faults().delayFor(call);
  if (ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void countAllocation(const char* className) {
  std::lock_guard<std::mutex> lock(countsMutex());
  ++liveCounts()[className];
}

void countDeallocation(const char* className) {
  std::lock_guard<std::mutex> lock(countsMutex());
  auto it = liveCounts().find(className);
  // A class that reaches zero is erased, so liveObjectsByClass() lists only classes with live
  // objects.
  if (it != liveCounts().end() && --it->second == 0) liveCounts().erase(it);
}

}  // namespace macos

namespace macos_testing {

long liveObjects() {
  std::lock_guard<std::mutex> lock(macos::countsMutex());
  long total = 0;
  for (const auto& [name, count] : macos::liveCounts()) total += count;
  return total;
}

long liveObjects(const char* className) {
  std::lock_guard<std::mutex> lock(macos::countsMutex());
  // Looks the name up with find, since indexing the map would add an entry for a class that has no
  // objects.
  auto it = macos::liveCounts().find(className);
  return it == macos::liveCounts().end() ? 0 : it->second;
}

std::map<std::string, long> liveObjectsByClass() {
  std::lock_guard<std::mutex> lock(macos::countsMutex());
  // The copy is made while the lock is still held.
  return macos::liveCounts();
}

size_t autoreleasePoolDepth() { return macos::poolStack().size(); }

}  // namespace macos_testing

// NSObject

bool NSObject::allocationFails(const char* className) {
  // For the class name "CGImage" the fault looked up is "+[CGImage alloc]".
  return macos::fails(std::string("+[") + className + " alloc]");
}

void NSObject::didAllocate() { macos::countAllocation(objcClassName()); }

NSObject* NSObject::retain() {
  // Relaxed order is enough, because the caller already holds a reference that keeps the object
  // alive.
  if (!immortal_) references_.fetch_add(1, std::memory_order_relaxed);
  return this;
}

void NSObject::release() {
  if (immortal_) return;
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order makes other threads' earlier writes to the object visible before it
  // is deleted.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) dealloc();
}

NSObject* NSObject::autorelease() {
  if (immortal_) return this;
  std::vector<NSAutoreleasePool*>& pools = macos::poolStack();
  if (pools.empty()) {
    std::fprintf(stderr,
                 "*** %s %p autoreleased with no pool in place - just "
                 "leaking\n",
                 objcClassName(), static_cast<void*>(this));
    return this;
  }
  // The pool takes over the caller's reference without a retain, so an object autoreleased twice
  // is released twice.
  pools.back()->objects_.push_back(this);
  return this;
}

NSUInteger NSObject::retainCount() const {
  if (immortal_) return std::numeric_limits<NSUInteger>::max();
  return static_cast<NSUInteger>(references_.load(std::memory_order_relaxed));
}

BOOL NSObject::isEqual_(NSObject* other) { return other == this; }

NSString* NSObject::description() {
  char text[96];
  std::snprintf(text, sizeof text, "<%s: %p>", objcClassName(),
                static_cast<void*>(this));
  return NSString::stringWithUTF8String_(text);
}

void NSObject::dealloc() {
  // Must come before the delete, as the class name is read through the object.
  macos::countDeallocation(objcClassName());
  delete this;
}

// NSAutoreleasePool

NSAutoreleasePool* NSAutoreleasePool::init() {
  // The pool takes effect only here, not at alloc. It must be drained on this same thread, because
  // drain looks for it on the calling thread's stack.
  macos::poolStack().push_back(this);
  return this;
}

void NSAutoreleasePool::drain() {
  std::vector<NSAutoreleasePool*>& pools = macos::poolStack();
  // Pools above this one go first, innermost first.
  while (!pools.empty()) {
    // With pools A, B and C opened in that order, draining B empties and releases C, then B, and
    // leaves A in place.
    NSAutoreleasePool* top = pools.back();
    // Releasing may autorelease more objects into the same pool.
    while (!top->objects_.empty()) {
      NSObject* object = top->objects_.back();
      // Taken off the list before its release, which may push new objects onto this same list.
      top->objects_.pop_back();
      object->release();
    }
    pools.pop_back();
    // Compared before the release below, which may delete this very pool.
    const bool done = top == this;
    top->release();
    if (done) return;
  }
}

// NSString

CFStringRef __CFStringMakeConstantString(const char* text) {
  static auto* mutex = new std::mutex;
  static auto* constants = new std::map<std::string, NSString*>;
  std::lock_guard<std::mutex> lock(*mutex);
  // A new text gets a null slot that is filled below; the same text then gives the same object
  // each time.
  NSString*& constant = (*constants)[text];
  if (constant == nullptr) {
    constant = new NSString();
    constant->text_ = text;
    // Retain and release do nothing on a constant, so callers need not balance them.
    constant->makeImmortal();
  }
  return cf_bridge<CFStringRef>(constant);
}

// Understands only %% and %@, and returns null for any other specifier or a lone % at the end.
// "100%% of %@" with an argument described as "disk" gives "100% of disk"; a null argument prints
// as "(null)".
NSString* NSString::stringWithFormat_(NSString* format, ...) {
  if (format == nullptr) return nullptr;
  const std::string& f = format->text_;
  std::string text;
  va_list args;
  va_start(args, format);
  bool modelled = true;
  for (size_t i = 0; i < f.size() && modelled; ++i) {
    if (f[i] != '%') {
      text += f[i];
    } else if (i + 1 < f.size() && f[i + 1] == '%') {
      text += '%';
      ++i;
    } else if (i + 1 < f.size() && f[i + 1] == '@') {
      NSObject* argument = va_arg(args, NSObject*);
      if (argument == nullptr) {
        text += "(null)";
      } else if (NSString* d = argument->description()) {
        text += d->text_;
      }
      ++i;
    } else {
      modelled = false;
    }
  }
  // Runs before the early return below, so the argument list is closed on both paths.
  va_end(args);
  if (!modelled) return nullptr;
  NSString* string = alloc();
  if (string == nullptr) return nullptr;
  string->text_ = std::move(text);
  return static_cast<NSString*>(string->autorelease());
}

NSString* NSString::stringWithUTF8String_(const char* text) {
  if (text == nullptr) return nullptr;
  NSString* string = alloc();
  if (string == nullptr) return nullptr;
  string = string->initWithUTF8String_(text);
  return string == nullptr ? nullptr
                           : static_cast<NSString*>(string->autorelease());
}

NSString* NSString::initWithUTF8String_(const char* text) {
  if (text == nullptr) {
    // A failed init gives up the receiver, because the caller is left with only the null result.
    release();
    return nullptr;
  }
  text_ = text;
  return this;
}

BOOL NSString::isEqual_(NSObject* other) {
  auto* string = dynamic_cast<NSString*>(other);
  return string != nullptr && string->text_ == text_ ? YES : NO;
}

// NSNumber

NSNumber* NSNumber::numberWithInt_(int value) {
  // A double holds each 32-bit int exactly, so a number made from 3 equals one made from 3.0.
  return numberWithDouble_(value);
}

NSNumber* NSNumber::numberWithDouble_(double value) {
  NSNumber* number = alloc();
  if (number == nullptr) return nullptr;
  number->value_ = value;
  return static_cast<NSNumber*>(number->autorelease());
}

int NSNumber::intValue() const {
  // Truncated toward 0; out of range or NaN reads as the platform's
  // conversion does on x86-64, the lowest int.
  if (!(value_ > -2147483649.0 && value_ < 2147483648.0)) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(value_);
}

double NSNumber::doubleValue() const { return value_; }

BOOL NSNumber::isEqual_(NSObject* other) {
  auto* number = dynamic_cast<NSNumber*>(other);
  return number != nullptr && number->value_ == value_ ? YES : NO;
}

NSString* NSNumber::description() {
  char text[64];
  // Whole values print without a fraction, 200.0 as "200", and the size limit keeps the cast
  // within 64 bits. Other values, infinities and NaN included, use 17 significant digits, so 0.1
  // prints as "0.10000000000000001".
  if (std::trunc(value_) == value_ && std::fabs(value_) < 1e15) {
    std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(value_));
  } else {
    std::snprintf(text, sizeof text, "%.17g", value_);
  }
  return NSString::stringWithUTF8String_(text);
}

// NSArray

NSArray* NSArray::initWithObjects_count_(NSObject* const* objects,
                                         NSUInteger count) {
  objects_.reserve(count);
  for (NSUInteger i = 0; i < count; ++i) {
    // Each entry must be non-null; the reference taken here is given back in the destructor.
    objects_.push_back(objects[i]->retain());
  }
  return this;
}

NSObject* NSArray::objectAtIndex_(NSUInteger index) const {
  return index < objects_.size() ? objects_[index] : nullptr;
}

NSArray::~NSArray() {
  for (NSObject* object : objects_) object->release();
}

// NSDictionary

NSDictionary* NSDictionary::initWithObjects_forKeys_count_(
    NSObject* const* objects, NSObject* const* keys, NSUInteger count) {
  for (NSUInteger i = 0; i < count; ++i) {
    // Retained before the old value is released, so an object that replaces itself under an equal
    // key survives. Keys X, X with values 1, 2 leave one entry, the first key with value 2.
    objects[i]->retain();
    bool replaced = false;
    for (auto& [key, value] : entries_) {
      if (key->isEqual_(keys[i])) {
        value->release();
        value = objects[i];
        replaced = true;
        break;
      }
    }
    if (!replaced) entries_.emplace_back(keys[i]->retain(), objects[i]);
  }
  return this;
}

NSObject* NSDictionary::objectForKeyedSubscript_(NSObject* key) const {
  if (key == nullptr) return nullptr;
  // Compares by isEqual_ and not by address, so a separate string with the same text finds the
  // entry. The value is returned without a retain.
  for (const auto& [k, value] : entries_) {
    if (k->isEqual_(key)) return value;
  }
  return nullptr;
}

NSDictionary::~NSDictionary() {
  for (auto& [key, value] : entries_) {
    key->release();
    value->release();
  }
}
