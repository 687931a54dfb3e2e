// Entry and argument conversion.
#include "host.h"

#include <windows.h>
#include <malloc.h>
#include <shellapi.h>

#include <cwchar>

#include "run.h"
#include "win32.h"

static const char* const kSourceFile = "YSMainInternal";

int32_t YSMainCommandLine(YSCallback callback) {
    const wchar_t* line = GetCommandLineW();
    if (!line) return kHostFailureResult;
    int argc = 0;
    // Freed after the guarded run, however it ends.
    win32::Local<wchar_t*> argv(CommandLineToArgvW(line, &argc));
    if (!argv) return kHostFailureResult;
    return YSMainWide(callback, argc, argv.get());
}

int32_t YSMainWide(YSCallback callback, int32_t argc, wchar_t** argv) {
    if (YSMainConfigureHeap() != 0) return kHostFailureResult;
    return mainOuter(callback, argc, argv);
}

int32_t wideMain(int32_t argc, wchar_t** argv) { return YSMainUTF8(runDiagnostics, argc, argv); }

int32_t YSMainUTF8(YSMainProgram program, int32_t argc, wchar_t** argv) {
    ZV_ASSERT(program, kSourceFile, "can't run a nil main program");
    // Automatic storage sized by argc; the strings belong to the open
    // release scope, the wide texts to the caller.
    auto** strings = static_cast<zv::String**>(alloca(sizeof(zv::String*) * (argc + 1)));
    for (int32_t i = argc - 1; i >= 0; --i) {
        strings[i] = zv::String::withUnitsNoCopy(reinterpret_cast<const char16_t*>(argv[i]),
                                                 std::wcslen(argv[i]));
        ZV_ASSERT(strings[i], kSourceFile, "could not instantiate ZvString for %S", argv[i]);
    }
    auto** utf8 = static_cast<const char**>(alloca(sizeof(const char*) * (argc + 1)));
    for (int32_t i = argc - 1; i >= 0; --i) {
        utf8[i] = strings[i]->utf8();
        ZV_ASSERT(utf8[i], kSourceFile, "could not instantiate UTF-8 for %@", strings[i]);
    }
    return program(argc, utf8);
}
