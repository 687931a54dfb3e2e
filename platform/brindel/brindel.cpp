#include "brindel.h"

#include <windows.h>

#include "win32.h"

namespace {

zv::String* parentFolder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&PathToParentDirectoryOfBrindelDLL), &self))
        return nullptr;
    // A drive root keeps its separator ("C:\").
    std::wstring folder = win32::folderOf(win32::modulePath(self));
    if (folder.empty()) return nullptr;
    return zv::String::withUnits(reinterpret_cast<const char16_t*>(folder.data()), folder.size());
}

}  // namespace

zv::String* PathToParentDirectoryOfBrindelDLL(void) {
    try {
        return parentFolder();
    } catch (...) {
        return nullptr;  // out of memory: nothing may leave a C export
    }
}

void RaiseWin32(const char* functionName) {
    DWORD code = GetLastError();  // before anything can change it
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
