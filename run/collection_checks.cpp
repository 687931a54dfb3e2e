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
        at(win32::joined(logs, kStagingFolder));
        if (made) RemoveDirectoryW(staging.c_str());
    }
    at(resultsPath);
    for (const PlatformChecks& p : *done) {
        std::string why = whyLeftInPlace(p);
        if (!why.empty()) return why;
    }
    return "";
}
