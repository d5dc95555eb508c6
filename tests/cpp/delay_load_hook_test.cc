#include <delayimp.h>
#include <gtest/gtest.h>
#include <windows.h>

namespace {

FARPROC notify(unsigned event, const char* library) {
  DelayLoadInfo info{};
  info.cb = sizeof info;
  info.szDll = library;
  return __pfnDliNotifyHook2(event, &info);
}

TEST(DelayLoadHook, BindsTheHostExecutableUnderEitherName) {
  const FARPROC self = reinterpret_cast<FARPROC>(GetModuleHandleA(nullptr));
  ASSERT_NE(self, nullptr);
  for (const char* name :
       {"node.exe", "NODE.EXE", "Node.Exe", "iojs.exe", "IOJS.EXE"}) {
    EXPECT_EQ(notify(dliNotePreLoadLibrary, name), self) << name;
  }
}

TEST(DelayLoadHook, LeavesEverythingElseToTheRunTime) {
  for (const char* name :
       {"node.dll", "node", "node.exe.bak", "xnode.exe", "kernel32.dll", ""}) {
    EXPECT_EQ(notify(dliNotePreLoadLibrary, name), nullptr) << name;
  }
  for (unsigned event :
       {dliStartProcessing, dliNotePreGetProcAddress, dliFailLoadLib,
        dliFailGetProc, dliNoteEndProcessing}) {
    EXPECT_EQ(notify(event, "node.exe"), nullptr) << event;
  }
}

}  // namespace
