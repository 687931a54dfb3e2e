// What Dorvex.exe offers beside calling main: the archive of a run's
// results, the check of a results folder or archive against its manifest,
// and switching the sync components' verbose logging off.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manifest_format.h"
#include "win32.h"

namespace launcher {

// Texts for the console and names as the manifest lists them: UTF-8, a
// lone surrogate as U+FFFD.
using win32::fullPath;
using win32::printable;
// Writes UTF-8 text to standard error with WriteFile alone: safe while
// another thread may hold the runtime's locks.
void writeError(const std::string& text);

// ------------------------------------------------------------ the archive

// Characters outside A-Z a-z 0-9 . _ - become '_' (one per character).
std::string safeNamePart(const std::wstring& text);

// One file of the archive: its name inside (UTF-8, '/' between folders)
// and its path on disk.
struct ArchiveEntry {
    std::string name;
    std::wstring path;
};

// Writes a zip of the entries to `path` (which must not exist) under a
// temporary name of ours in the same folder, then renames it without
// replacing: the archive is there whole or not at all. Empty on success,
// else why not.
std::string writeZip(const std::wstring& path, const std::vector<ArchiveEntry>& entries);

// One entry read back from a zip: its name, its size and SHA-256 after
// inflating, and whether its bytes matched the CRC-32 the zip holds.
struct ReadEntry {
    std::string name;
    uint64_t size = 0;
    std::string sha256;
    bool intact = false;  // inflated whole, with the size and CRC-32 listed
    std::string bytes;  // kept only for the entry asked for
};
// Reads every entry of a zip, keeping the bytes of `keep` (up to a limit).
// None with the reason in *why when it is no zip this can read.
std::optional<std::vector<ReadEntry>> readZip(const std::wstring& path, const std::string& keep,
                                              std::string* why);

// ------------------------------------------------------------ the check

// The files below a results folder, by their path below it ("sub\\name")
// as the manifest lists them: UTF-8, a name without a UTF-8 form with
// U+FFFD. The manifest and the archives (Dorvex-*.zip and their .sha256)
// are left out; links to folders are not followed.
std::map<std::string, std::wstring> resultFiles(const std::wstring& folder);

// Checks a results folder or an archive against the manifest it holds;
// prints what it found on standard output and returns 0 when every file
// agrees, 1 otherwise.
int checkResults(const std::string& program, const std::wstring& target);

// ------------------------------------------------------------ logging off

// The application-support folder (<common program files>\Ostrel\Dravenly,
// reached from the device-support folder) where the logging commands run,
// or empty with the reason in *why.
std::wstring applicationSupportFolder(std::string* why);
// Runs the nine logging-off commands from that folder and says which
// preferences were set and removed; a delete of a preference that was not
// set is no failure. 0, or 1 when a command did not run.
int loggingOff(const std::string& program);
// From now on until endGuard, Ctrl+C, Ctrl+Break and closing the console
// ask the run to stop at its next step (it is never suspended) and end
// the commands it waits for; when it does not return in time, the handler
// switches verbose logging off itself, if the run had switched it on, and
// ends the process. `offCommand`: the --logging-off command to name.
void guardRun(const std::string& program, const std::string& offCommand);
// The run has returned: what stopped it ("Ctrl+C", ...), or none. From
// here the main thread speaks for the run.
const char* runReturned();
// Whether the run said its logging preferences may be set.
bool loggingWasOn();
// The nine deletes after a stop; how many failed.
int switchOffAfterStop();
// --self-check [folder]: the log collection's platform checks in the folder
// (default: the system's temporary folder), one line per behaviour on
// standard output; 0 when all hold, 1 when one does not or the folder is
// no existing folder.
int selfCheck(const std::string& program, const std::wstring& folder);
// The closing block is out: the console's events have their usual effect
// again.
void endGuard();

}  // namespace launcher
