// Brindel: the sync library. What Dorvex needs of it: the folder of the
// maker's sync library, and raising a framework exception for the thread's
// last Win32 error.
#pragma once

#include "zv.h"

#ifdef BRINDEL_BUILDING
#define BRINDEL_API __declspec(dllexport)
#elif defined(BRINDEL_DELAY_LOADED)
// Called through the import library's stubs, never through the import
// slot itself: binutils leaves the slots of a delay-load library empty
// for direct dllimport calls on i386.
#define BRINDEL_API
#else
#define BRINDEL_API __declspec(dllimport)
#endif

extern "C" {

// The maker's sync library folder, <common program files>\Ostrel\Dravenly,
// as a temporary string; none when that folder does not exist. Never the
// folder of this DLL: ours lies beside Dorvex.exe, in a folder of its own.
BRINDEL_API zv::String* PathToParentDirectoryOfBrindelDLL(void);

// Raises "ZvWin32Exception" for the thread's last error, read first thing:
// its reason names the function, the code and the system's text, and its
// user information holds "function", "code" and "error". Never returns.
[[noreturn]] BRINDEL_API void RaiseWin32(const char* functionName);

}  // extern "C"
