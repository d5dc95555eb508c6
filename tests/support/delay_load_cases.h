// The delay-load hook called as the run time calls it, and the names it
// must bind to the host executable or leave alone: the same table runs on
// the stand-in and, in the conformance program, against mingw-w64's
// delay-load helper under Wine. Include <windows.h> and <delayimp.h> first.
#pragma once

namespace delay_load_cases {

// What the hook answers for `event` about the library `library`.
inline FARPROC notify(unsigned event, const char* library) {
  DelayLoadInfo info{};
  info.cb = sizeof info;
  info.szDll = library;
  return __pfnDliNotifyHook2(event, &info);
}

// Names the hook binds to the host executable, in any case.
inline const char* const kHostNames[] = {"node.exe", "NODE.EXE", "Node.Exe",
                                         "iojs.exe", "IOJS.EXE"};

// Names the hook leaves to the run time.
inline const char* const kOtherNames[] = {
    "node.dll", "node", "node.exe.bak", "xnode.exe", "kernel32.dll", ""};

// Events other than the one before a library is loaded, which the hook
// leaves to the run time whatever the library.
inline const unsigned kOtherEvents[] = {
    dliStartProcessing, dliNotePreGetProcAddress, dliFailLoadLib,
    dliFailGetProc, dliNoteEndProcessing};

}  // namespace delay_load_cases
