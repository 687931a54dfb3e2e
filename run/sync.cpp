// The sync logging switches and the sync start.
#include <windows.h>
#include <direct.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "logging_commands.h"
#include "maker_folders.h"
#include "steps.h"
#include "win32.h"

namespace {

// Runs the nine commands from the application-support folder, then goes
// back to where it was. No status is looked at.
void runFromApplicationSupport(const wchar_t* const (&commands)[logging::kCommandCount]) {
    wchar_t saved[261];
    std::memset(saved, 0, sizeof saved);
    _wgetcwd(saved, 260);
    _wchdir(maker::kFromDeviceSupport);
    for (const wchar_t* command : commands) runCommand(command);
    _wchdir(saved);
}

}  // namespace

bool adjustWorkingDirectory() {
    // The manifest names the folder (its maker's folders) for the launcher.
    const std::optional<std::wstring> folder =
        win32::commonProgramFiles(maker::kDeviceSupportSubFolder);
    return folder && _wchdir(folder->c_str()) == 0;
}

bool enableLogging() {
    wprintf(L"Enabling Sync Logging\n");
    runFromApplicationSupport(logging::kOn);
    return true;
}

bool disableLogging() {
    wprintf(L"Disabling Sync Logging \n");
    runFromApplicationSupport(logging::kOff);
    return true;
}

bool startSync(const wchar_t* targetId) {
    std::printf("Starting Sync \n");
    wchar_t command[512];
    std::memset(command, 0, sizeof command);
    _snwprintf(command, 512, L"tarnix.exe --sync com.ostrel.Tandrel.%ls", targetId);
    return runCommand(command) == 0;
}
