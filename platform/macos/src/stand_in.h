// What the stand-in's files share: the desktop they show, its faults, and
// the count of live objects.
#pragma once

#include <map>
#include <string>

namespace desktop {
class Source;
}

namespace macos {

// The process's desktop (null when its scene cannot be read or its display
// cannot be opened).
desktop::Source* display();

// Whether the scene asks `call` to fail ("CGWindowListCopyWindowInfo",
// "+[ZavOmbrixCore alloc]", ...). False when there is no desktop.
bool fails(const std::string& call);

// Raises NSInternalInconsistencyException when the scene's faults ask
// `call` to raise (the fault "raise " followed by the call's name), as the
// platform's frameworks raise on a broken invariant; throws std::bad_alloc
// for the fault "bad_alloc " and the call's name, as the stand-in's own C++
// copies of the desktop do when memory runs out.
void raiseIfAsked(const std::string& call);

// Sleeps for the delay the scene sets for `call`, if any.
void delay(const std::string& call);

// Live objects by class name.
void countAllocation(const char* className);
void countDeallocation(const char* className);

// The classes with live objects and how many each has, for the test view.
std::map<std::string, long> liveObjectCounts();

// Shows `source` (which must outlive its showing; null: the process's own
// desktop again) in place of the current desktop. For a test's scene.
void replaceDesktop(desktop::Source* source);

}  // namespace macos
