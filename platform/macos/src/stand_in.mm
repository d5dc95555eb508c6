// The stand-in's shared pieces: its desktop and faults, and the count of
// live objects of the classes tests watch.
#import <Foundation/Foundation.h>

#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "desktop/source.h"
#include "stand_in.h"

namespace macos {
namespace {

std::mutex& countsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::map<std::string, long>& liveCounts() {
  static auto* counts = new std::map<std::string, long>;
  return *counts;
}

}  // namespace

desktop::Source* display() { return desktop::currentSource(); }

bool fails(const std::string& call) {
  desktop::Source* d = display();
  return d != nullptr && d->faults().fails(call);
}

void raiseIfAsked(const std::string& call) {
  if (fails("bad_alloc " + call)) throw std::bad_alloc();
  if (!fails("raise " + call)) return;
  [NSException
       raise:NSInternalInconsistencyException
      format:@"%s: the window server raised (a scene fault)", call.c_str()];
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

std::map<std::string, long> liveObjectCounts() {
  std::lock_guard<std::mutex> lock(countsMutex());
  return liveCounts();
}

void replaceDesktop(desktop::Source* source) {
  desktop::overrideCurrentSource(source);
}

void countDeallocation(const char* className) {
  std::lock_guard<std::mutex> lock(countsMutex());
  auto it = liveCounts().find(className);
  if (it != liveCounts().end() && --it->second == 0) liveCounts().erase(it);
}

}  // namespace macos
