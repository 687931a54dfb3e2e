// The sync logging switches and the sync start.
#include <windows.h>
#include <direct.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>

#include "steps.h"

namespace {

// The preferences tool's commands stand exactly as the sync components'
// support expects them, quirks included: the first names the tool without
// ".exe", and the seventh has two spaces before the 8. Do not tidy them.
const wchar_t* const kLoggingOn[] = {
    L"mervane write -g BrindelLogLevel All",
    L"mervane.exe write com.ostrel.Quenmoor.client.exe ShouldLog YES",
    L"mervane.exe write Pendrick.exe ShouldLog YES",
    L"mervane.exe write com.ostrel.Fenlar.client.exe ShouldLog YES",
    L"mervane.exe write com.ostrel.Tovrika.client.exe ShouldLog YES",
    L"mervane.exe write com.ostrel.Ambrix.client.exe ShouldLog YES",
    L"mervane.exe write com.ostrel.Hexlow LogLevel  8",
    L"mervane.exe write com.gruvo.go.sync.client.exe ShouldLog YES",
    L"mervane.exe write com.ostrel.Plumwick.client.exe ShouldLog YES",
};

const wchar_t* const kLoggingOff[] = {
    L"mervane.exe delete -g BrindelLogLevel",
    L"mervane.exe delete com.ostrel.Quenmoor.client.exe ShouldLog",
    L"mervane.exe delete Pendrick.exe ShouldLog",
    L"mervane.exe delete com.ostrel.Fenlar.client.exe ShouldLog",
    L"mervane.exe delete com.ostrel.Tovrika.client.exe ShouldLog",
    L"mervane.exe delete com.ostrel.Ambrix.client.exe ShouldLog",
    L"mervane.exe delete com.ostrel.Hexlow LogLevel",
    L"mervane.exe delete com.gruvo.go.sync.client.exe ShouldLog",
    L"mervane.exe delete com.ostrel.Plumwick.client.exe ShouldLog",
};

// Runs the nine commands from the application-support folder, then goes
// back to where it was. No status is looked at.
void runFromApplicationSupport(const wchar_t* const (&commands)[9]) {
    wchar_t saved[261];
    std::memset(saved, 0, sizeof saved);
    _wgetcwd(saved, 260);
    _wchdir(L"..\\Dravenly");
    for (const wchar_t* command : commands) runCommand(command);
    _wchdir(saved);
}

}  // namespace

bool adjustWorkingDirectory() {
    wchar_t folder[261];
    std::memset(folder, 0, sizeof folder);
    HRESULT result = SHGetFolderPathAndSubDirW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr,
                                               SHGFP_TYPE_CURRENT, L"Ostrel\\Pellamy", folder);
    if (result < 0) return false;
    return _wchdir(folder) == 0;
}

bool enableLogging() {
    wprintf(L"Enabling Sync Logging\n");
    runFromApplicationSupport(kLoggingOn);
    return true;
}

bool disableLogging() {
    wprintf(L"Disabling Sync Logging \n");
    runFromApplicationSupport(kLoggingOff);
    return true;
}

bool startSync(const wchar_t* targetId) {
    std::printf("Starting Sync \n");
    wchar_t command[512];
    std::memset(command, 0, sizeof command);
    _snwprintf(command, 512, L"tarnix.exe --sync com.ostrel.Tandrel.%ls", targetId);
    return runCommand(command) == 0;
}
