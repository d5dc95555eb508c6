/*
 * Checks the delay-load hook's answers: a host name in the pre-load notice gets the running
 * executable's own handle, while other names and events get null, which lets the normal load go
 * on.
 */
#include <delayimp.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "delay_load_cases.h"

namespace {

using delay_load_cases::notify;

TEST(DelayLoadHook, BindsTheHostExecutableUnderEitherName) {
  const FARPROC self = reinterpret_cast<FARPROC>(GetModuleHandleA(nullptr));
  ASSERT_NE(self, nullptr);
  for (const char* name : delay_load_cases::kHostNames) {
    EXPECT_EQ(notify(dliNotePreLoadLibrary, name), self) << name;
  }
}

TEST(DelayLoadHook, LeavesEverythingElseToTheRunTime) {
  for (const char* name : delay_load_cases::kOtherNames) {
    EXPECT_EQ(notify(dliNotePreLoadLibrary, name), nullptr) << name;
  }
  for (unsigned event : delay_load_cases::kOtherEvents) {
    // A host name is passed on purpose, so only the event can explain the null.
    EXPECT_EQ(notify(event, "node.exe"), nullptr) << event;
  }
}

}  // namespace
