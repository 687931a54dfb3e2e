// Which modules Dorvex_main.dll was bound to when its host loaded it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "host.h"
#include "win32.h"

namespace {

// The module that holds an address; none when no module does.
HMODULE moduleAt(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

// The folders of the system's own libraries, for this process.
bool inASystemFolder(const std::wstring& path) {
    const std::wstring folder = win32::folderOf(path);
    wchar_t buffer[MAX_PATH];
    for (auto get : {GetSystemDirectoryW, GetSystemWow64DirectoryW, GetWindowsDirectoryW}) {
        UINT n = get(buffer, MAX_PATH);
        if (n > 0 && n < MAX_PATH && win32::sameText(folder, std::wstring(buffer, n))) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> foreignLayer() {
    HMODULE self = moduleAt(reinterpret_cast<const void*>(&foreignLayer));
    if (!self) return std::nullopt;
    const std::wstring ours = win32::folderOf(win32::modulePath(self));
    if (ours.empty()) return std::nullopt;
    // Each static import as the loader bound it: the module that holds the
    // first address it filled in for that library.
    const auto* base = reinterpret_cast<const BYTE*>(self);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return std::nullopt;
    std::wstring foreign;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         d->Name != 0; ++d) {
        const auto* slot = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        HMODULE bound = moduleAt(reinterpret_cast<const void*>(slot->u1.Function));
        if (!bound) continue;
        const std::wstring path = win32::modulePath(bound);
        const char* name = reinterpret_cast<const char*>(base + d->Name);
        const std::wstring beside = win32::joined(ours, std::wstring(name, name + strlen(name)));
        if (win32::sameText(path, beside)) continue;
        // Ours lies beside us; a system library lies in the system's folders.
        bool oursThere = GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!oursThere && inASystemFolder(path)) continue;
        foreign += (foreign.empty() ? L"" : L", ") + path;
    }
    if (foreign.empty()) return std::nullopt;
    return win32::printable(L"Dorvex_main.dll cannot run: it is bound to " + foreign +
                            L", not to the libraries of those names in its own folder " + ours +
                            L". Load it by its full path with LOAD_WITH_ALTERED_SEARCH_PATH, in a "
                            L"process that holds no other library of those names.");
}
