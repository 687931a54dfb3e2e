// --self-check: the log collection's platform checks alone, in a folder of
// the user's choice, so that a machine can be tried before a run.
#include <windows.h>

#include <cstdio>
#include <string>

#include "launcher.h"
#include "platform_checks.h"
#include "win32.h"

namespace launcher {

// Returns 0 only when each check was tried and holds and checks.left is empty. An unusable folder,
// checks that could not be made, a failed or untried check, or something left all give 1.
int selfCheck(const std::string& program, const std::wstring& given) {
    std::wstring folder = given;
    if (folder.empty()) {
        wchar_t temp[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        folder = n && n <= MAX_PATH ? std::wstring(temp, n) : L"";
        while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    }
    std::wstring full = folder.empty() ? L"" : win32::fullPath(folder);
    if (full.empty() || !win32::isFolder(full)) {
        say(stderr, "%s: not an existing folder: %s; give one: %s --self-check <folder>\n",
            program.c_str(), win32::printable(folder).c_str(), program.c_str());
        return 1;
    }
    PlatformChecks checks = checkPlatform(full);
    say(stdout, "Platform checks in %s:\n", win32::printable(full).c_str());
    if (!checks.unchecked.empty()) {
        say(stdout, "  none made: %s\n", checks.unchecked.c_str());
        return 1;
    }
    unsigned failed = 0;
    for (const PlatformCheck& c : checks.checks) {
        say(stdout, "  %s\n", platformCheckLine(c).c_str());
        // An untried check counts as failed, and one that is both adds just 1.
        failed += !c.holds || !c.tried;
    }
    if (!checks.left.empty()) say(stdout, "  left: %s\n", checks.left.c_str());
    if (failed)
        say(stdout,
            "%u of %zu do not hold or were not tried: a run copies every log on this volume "
            "and leaves it in place where one does not hold (%.1f ms).\n",
            failed, checks.checks.size(), checks.milliseconds);
    else
        say(stdout, "All %zu hold (%.1f ms).\n", checks.checks.size(), checks.milliseconds);
    return failed || !checks.left.empty() ? 1 : 0;
}

}  // namespace launcher
