// The behaviours of the file system that the log collection relies on,
// tried in a folder with files of their own: for the run, before it moves
// logs, and for the launcher's --self-check.
#pragma once

#include <string>
#include <vector>

// One behaviour of the file system that the collection relies on, as tried
// in one folder.
struct PlatformCheck {
    std::string behaviour;
    bool holds = false;
    bool tried = true;  // false: its own files could not be made (a full disk)
    std::string note;  // what was found, or the fallback the collection uses
};
struct PlatformChecks {
    std::wstring folder;  // where they were tried
    std::vector<PlatformCheck> checks;
    std::string unchecked;  // why none could be tried there
    std::string left;  // what of their own files they could not remove, and where
    double milliseconds = 0;
};
// Tries every behaviour with files of its own in a folder it makes in
// `folder` (under a free name of its own) and removes again, wherever that
// folder is by then; what it cannot remove is said in `left`. DORVEX_PLATFORM_CHECK_FAILS (a test seam)
// names one whose check is made to fail.
PlatformChecks checkPlatform(const std::wstring& folder);
// "<behaviour>: holds" or "<behaviour>: does not hold (<what was found>)".
std::string platformCheckLine(const PlatformCheck& check);
// Why the logs of that volume are copied and left in place: the first
// behaviour found not to hold; "" when none was (one that could not be
// tried, or a folder where none could, is no such finding: the collection
// meets what stops it there on its own).
std::string whyLeftInPlace(const PlatformChecks& checks);
