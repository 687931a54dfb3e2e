// The program host: the exported entry, the conversion of the command line
// into UTF-8 arguments, and the guarded run that prepares the process,
// runs the main program and turns escaping exceptions into log messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main_result.h"  // kHostFailureResult
#include "zv.h"

using YSCallback = int32_t (*)(int32_t argc, wchar_t** argv);
using YSMainProgram = int32_t (*)(int32_t argc, const char* const* argv);

// The stages, each calling the next: main, YSMainCommandLine, YSMainWide,
// YSMainConfigureHeap then mainOuter, vemoMain (which loads Brindel first),
// the callback wideMain, YSMainUTF8, the main program.
int32_t YSMainCommandLine(YSCallback callback);
int32_t YSMainWide(YSCallback callback, int32_t argc, wchar_t** argv);
int32_t wideMain(int32_t argc, wchar_t** argv);
int32_t YSMainUTF8(YSMainProgram program, int32_t argc, wchar_t** argv);

// The host binds Dorvex_main.dll to its libraries when it loads it, before
// any code of ours runs: none when each of ours (Zv, KETU, the runtime) is
// the one beside Dorvex_main.dll and every other lies in the system's
// folders; otherwise a plain sentence naming those that are not, and what
// a host must do.
std::optional<std::string> foreignLayer();

// Makes the process heap end the process on corruption unless the
// preference "EnableTerminationOnHeapCorruption" is a valid false. 0, or
// the Win32 error of the heap call that failed.
uint32_t YSMainConfigureHeap();
// The guarded run: no raised value leaves it.
int32_t mainOuter(YSCallback callback, int32_t argc, wchar_t** argv);
int32_t vemoMain(YSCallback callback, int32_t argc, wchar_t** argv);
// Loads the Brindel.dll beside Dorvex_main.dll, by its full path, and has
// the calls bound on first use go to it: 0, or the Win32 error.
uint32_t YSMainLoadBrindel();
void reportException(zv::Exception* exception);
