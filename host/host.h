// The program host: the exported entry, the conversion of the command line
// into UTF-8 arguments, and the guarded run that prepares the process,
// runs the main program and turns escaping exceptions into log messages.
#pragma once

#include <cstdint>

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

// Makes the process heap end the process on corruption unless the
// preference "EnableTerminationOnHeapCorruption" is a valid false. 0, or
// the Win32 error of the heap call that failed.
uint32_t YSMainConfigureHeap();
// The guarded run: no raised value leaves it.
int32_t mainOuter(YSCallback callback, int32_t argc, wchar_t** argv);
int32_t vemoMain(YSCallback callback, int32_t argc, wchar_t** argv);
// Loads "Brindel" by name: 0, or the Win32 error.
uint32_t YSMainLoadBrindel();
void reportException(zv::Exception* exception);
