// The guarded run.
#include <exception>
#include <optional>

#include <windows.h>

#include "host.h"
#include "host_testing.h"
#include "ysl.h"

using namespace zv;

BOOL(WINAPI* host::heapSetInformation)
(HANDLE, HEAP_INFORMATION_CLASS, PVOID, SIZE_T) = HeapSetInformation;

uint32_t YSMainConfigureHeap() {
    static String* const key = String::constant("EnableTerminationOnHeapCorruption");
    bool valid = false;
    bool value = Preferences::appBoolean(key, &valid);
    bool on = valid ? value : true;
    if (!on) return 0;
    HANDLE heap = GetProcessHeap();
    if (!heap) return GetLastError();
    if (host::heapSetInformation(heap, HeapEnableTerminationOnCorruption, nullptr, 0)) return 0;
    return GetLastError();
}

uint32_t YSMainLoadBrindel() {
    // The handle is not kept: the library stays for the life of the process.
    HMODULE brindel = LoadLibraryA("Brindel");
    if (!brindel) return GetLastError();
    // Both functions are bound on first use; one that is missing would end
    // the process there, with nothing in the log.
    for (const char* name : {"RaiseWin32", "PathToParentDirectoryOfBrindelDLL"})
        if (!GetProcAddress(brindel, name)) return ERROR_PROC_NOT_FOUND;
    return 0;
}

void reportException(Exception* exception) {
    static String* const format = String::constant(
        "vemoMain caught an exception:\n"
        "name       : %@\n"
        "reason     : %@\n"
        "user info  : %@\n"
        "call stack : %@\n");
    YSL_LogZv(format, exception->name(), exception->reason(), exception->userInfo(),
              exception->callStackSymbols());
}

int32_t vemoMain(YSCallback callback, int32_t argc, wchar_t** argv) {
    static String* const loadFailed =
        String::constant("unable to load Brindel DLL due to Win32 error %lu");
    int32_t result = kHostFailureResult;

    uint32_t code = YSMainLoadBrindel();
    if (code != 0) {
        YSL_LogZv(loadFailed, static_cast<unsigned long>(code));
        return result;
    }

    // Closed below on every way that reaches it; a raised value that is no
    // framework object leaves it open (see ReleaseScopeGuard).
    std::optional<ReleaseScopeGuard> scope;
    try {
        scope.emplace();
    } catch (Exception* e) {
        reportException(e);
    }
    if (!scope || !*scope) return result;

    // A raised framework object that is not reported here: it outlives the
    // scope by its own reference and is raised again after it closes.
    Object* held = nullptr;
    try {
        result = callback(argc, argv);
    } catch (Exception* e) {
        try {
            reportException(e);
        } catch (Object* o) {
            held = o->retain();
        }
    } catch (Object* o) {
        held = o->retain();
    }
    scope->close();
    if (held) raise(held);  // the process ends soon after: the reference goes with it
    return result;
}

int32_t mainOuter(YSCallback callback, int32_t argc, wchar_t** argv) {
    static String* const standard = String::constant("%s caught a standard exception: %s");
    static String* const unknown = String::constant("%s caught an exception of unknown kind");
    int32_t result = kHostFailureResult;
    try {
        result = vemoMain(callback, argc, argv);
    } catch (const std::exception& e) {
        YSL_LogFormat(standard, "mainOuter", e.what());
    } catch (...) {
        YSL_LogFormat(unknown, "mainOuter");
    }
    return result;
}
