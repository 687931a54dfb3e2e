#include "brindel.h"

#include <windows.h>
#include <shlobj.h>

#include "maker_folders.h"
#include "win32.h"

namespace {

// The maker installs the sync library below the common program files
// folder, beside the device-support folder (Ostrel\Pellamy). Our own
// Brindel.dll lies in Dorvex's folder and is never the one to report.
zv::String* makersFolder() {
    const std::optional<std::wstring> folder =
        win32::commonProgramFiles(maker::kSyncLibrarySubFolder);
    if (!folder || !win32::isFolder(*folder))
        return nullptr;  // a file of that name is no library folder
    return zv::String::withUnits(reinterpret_cast<const char16_t*>(folder->c_str()),
                                 folder->size());
}

}  // namespace

zv::String* PathToParentDirectoryOfBrindelDLL(void) {
    try {
        return makersFolder();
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
    zv::String* reason = zv::String::withFormat(
        "%@ failed with %@", function, zv::String::withUTF8(win32::errorText(code).c_str()));
    zv::Exception::raiseWithReason("ZvWin32Exception", reason, info);
}
