// The collection's platform checks on the volumes it works on, before it
// touches a log.
#include <windows.h>

#include <string>
#include <vector>

#include "run_internal.h"
#include "steps.h"
#include "win32.h"

std::string checkCollectionPlatform(const wchar_t* appDataPath, const wchar_t* resultsPath,
                                    std::vector<PlatformChecks>* done) {
    auto at = [&](const std::wstring& folder) {
        PlatformChecks p = checkPlatform(longPathForm(win32::fullPath(folder)));
        p.folder = folder;
        done->push_back(p);
    };
    std::wstring logs = win32::joined(appDataPath, L"Logs");
    if (win32::isFolder(logs)) {
        std::wstring staging = longPathForm(win32::fullPath(win32::joined(logs, kStagingFolder)));
        bool made = CreateDirectoryW(staging.c_str(), nullptr) != 0;
        // Tried in a folder of ours only: through a link, the checks'
        // files would be made and removed elsewhere. The logs of that
        // folder are not staged there either.
        if (win32::folderInside(win32::inside(longPathForm(win32::fullPath(logs))),
                                kStagingFolder)) {
            at(win32::joined(logs, kStagingFolder));
        } else {
            PlatformChecks p;
            p.folder = win32::joined(logs, kStagingFolder);
            p.unchecked = GetLastError() == win32::kNotOwnEntry
                              ? "it is not a folder of ours (a link, or a file)"
                              : win32::errorText(GetLastError());
            done->push_back(p);
        }
        if (made) RemoveDirectoryW(staging.c_str());
    }
    at(resultsPath);
    for (const PlatformChecks& p : *done) {
        std::string why = whyLeftInPlace(p);
        if (!why.empty()) return why;
    }
    return "";
}
