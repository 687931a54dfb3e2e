// The guarded run.
#include <exception>
#include <optional>

#include <windows.h>
#include <delayimp.h>

#include <string>

#include "host.h"
#include "host_testing.h"
#include "win32.h"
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

namespace {

// Our Brindel.dll, once loaded: the one the delay-load helper binds to.
HMODULE ourBrindel = nullptr;

// The delay-load helper would load "Brindel.dll" by name, through the
// process's search order (the host's folder, the working folder, PATH),
// where the maker's library of that name may lie: it gets ours instead.
FARPROC WINAPI bindOurBrindel(unsigned notice, PDelayLoadInfo info) {
    if (notice == dliNotePreLoadLibrary && ourBrindel && info->szDll &&
        lstrcmpiA(info->szDll, "Brindel.dll") == 0)
        return reinterpret_cast<FARPROC>(ourBrindel);
    return nullptr;
}

}  // namespace

uint32_t YSMainLoadBrindel() {
    // Ours lies beside Dorvex_main.dll, whatever folder the host lies in and
    // whatever its working folder: loaded by that full path, never by the
    // bare name. The handle is not kept: the library stays for the life of
    // the process.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&YSMainLoadBrindel), &self))
        return GetLastError();
    std::wstring folder = win32::folderOf(win32::modulePath(self));
    if (folder.empty()) {
        DWORD error = GetLastError();  // never 0 here: 0 would say it was loaded
        return error ? error : ERROR_MOD_NOT_FOUND;
    }
    HMODULE brindel = LoadLibraryExW(win32::joined(folder, L"Brindel.dll").c_str(), nullptr,
                                     LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!brindel) return GetLastError();
    // Both functions are bound on first use; one that is missing would end
    // the process there, with nothing in the log.
    for (const char* name : {"RaiseWin32", "PathToParentDirectoryOfBrindelDLL"})
        if (!GetProcAddress(brindel, name)) return ERROR_PROC_NOT_FOUND;
    ourBrindel = brindel;
    __pfnDliNotifyHook2 = bindOurBrindel;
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
