#include "brindel.h"

#include <windows.h>

zv::String* PathToParentDirectoryOfBrindelDLL(void) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&PathToParentDirectoryOfBrindelDLL), &self))
        return nullptr;
    std::u16string path(MAX_PATH, u'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(self, reinterpret_cast<wchar_t*>(&path[0]),
                                     static_cast<DWORD>(path.size()));
        if (n == 0) return nullptr;
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return nullptr;
    // Keep the separator of a drive root ("C:\").
    path.resize(slash > 0 && path[slash - 1] == u':' ? slash + 1 : slash);
    return zv::String::withUTF16(path);
}

void RaiseWin32(const char* functionName) {
    DWORD code = GetLastError();   // before anything can change it
    zv::Error* error = zv::Error::win32(code, nullptr);
    zv::String* function = zv::String::withUTF8(functionName ? functionName : "(unknown)");
    if (!function) function = zv::String::withUTF8("(not UTF-8)");
    zv::Dictionary* info = zv::Dictionary::withCapacity(3);
    info->set(zv::String::withUTF8("function"), function);
    info->set(zv::String::withUTF8("code"), zv::Number::withInt32(static_cast<int32_t>(code)));
    info->set(zv::String::withUTF8("error"), error);
    zv::String* reason = zv::String::withFormat("%@ failed with Win32 error %lu: %@", function,
                                                static_cast<unsigned long>(code), error->message());
    zv::Exception::raiseWithReason("ZvWin32Exception", reason, info);
}
