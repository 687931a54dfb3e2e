// One run at a time per folder: a named mutex for each folder a run
// writes (the app-data folder, where it stages logs, and the results
// folder), named after the folder as the file system names it. The system
// closes a process's handles when it ends, however it ends, and the mutex
// goes with its last handle.
#include <windows.h>

#include <string>

#include "steps.h"
#include "win32.h"

namespace {

// The folder as the file system names it (links and other spellings of it
// resolved), in upper case; its full path when it cannot be opened.
std::wstring folderKey(const std::wstring& folder) {
    std::wstring key = win32::fullPath(folder);
    std::wstring named = win32::finalPath(folder);
    if (!named.empty()) key = named;
    if (!key.empty()) CharUpperBuffW(&key[0], static_cast<DWORD>(key.size()));
    return key;
}

// "Dorvex-run-<SHA-256 of the key>": a mutex name holds no backslash.
std::wstring mutexName(const std::wstring& key) {
    win32::Algorithm algorithm = win32::openSha256();
    win32::Sha256 hash(algorithm.get());
    std::string hex;
    hash.add(reinterpret_cast<const unsigned char*>(key.data()),
             static_cast<DWORD>(key.size() * sizeof(wchar_t)));
    if (!hash.finish(&hex)) hex = win32::printable(key);
    return L"Dorvex-run-" + win32::toWide(hex).value_or(L"");
}

}  // namespace

std::optional<LockRefusal> holdRunFolders(const std::vector<std::wstring>& folders,
                                          const MutexMaker& make) {
    std::vector<std::wstring> held;
    for (const std::wstring& folder : folders) {
        std::wstring name = mutexName(folderKey(folder));
        bool again = false;
        for (const std::wstring& h : held) again = again || h == name;
        if (again) continue;
        // Across the machine's sessions. Access denied: the mutex is there,
        // made by a run that this user may not open (an elevated one), so
        // the folder is in use; never one of this session alone instead,
        // which the other run would not see.
        std::wstring global = L"Global\\" + name;
        HANDLE mutex = make ? make(global) : CreateMutexW(nullptr, FALSE, global.c_str());
        DWORD error = GetLastError();
        if (!mutex) return LockRefusal{folder, error == ERROR_ACCESS_DENIED ? 0 : error};
        if (error == ERROR_ALREADY_EXISTS) {
            CloseHandle(mutex);
            return LockRefusal{folder, 0};
        }
        // Held until the process ends, past the launcher's packing of the
        // results: never closed.
        held.push_back(name);
    }
    return std::nullopt;
}
