// One run at a time per folder: a named mutex for each folder a run
// changes (the app-data folder, each Logs folder in it, where it stages
// logs, and the results folder), named after the folder as the file
// system names it. The system
// closes a process's handles when it ends, however it ends, and the mutex
// goes with its last handle.
#include <windows.h>

#include <string>

#include "steps.h"
#include "win32.h"

std::optional<LockRefusal> holdRunFolders(const std::vector<std::wstring>& folders,
                                          const MutexMaker& make) {
    std::vector<std::wstring> held;
    for (const std::wstring& folder : folders) {
        std::wstring name = win32::runLockName(folder);
        bool again = false;
        for (const std::wstring& h : held) again = again || h == name;
        if (again) continue;
        // Across the machine's sessions. Access denied: the mutex is there,
        // made by a run that this user may not open (an elevated one), so
        // the folder is in use; never one of this session alone instead,
        // which the other run would not see.
        HANDLE mutex = make ? make(name) : CreateMutexW(nullptr, FALSE, name.c_str());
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
