// Helpers for tests that drive the real binaries: the simulated
// installation, the stand-ins' journal and exit statuses, running a program
// as a user would, and reading preferences and system log records.
#pragma once

#include <windows.h>

#include "win32.h"

#include <string>
#include <vector>

namespace support {

// Strict conversions: a text with no form in the other encoding throws.
std::string utf8(const std::wstring& w);
std::wstring wide(const std::string& s);

// Sets an environment variable for its lifetime and restores the old value
// (or its absence) when it goes, however the test ends.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring name_, old_;
    bool had_ = false;
};

// Replaces a hook (a function pointer of the system's) for its lifetime.
template <typename T>
class ScopedReplacement {
public:
    ScopedReplacement(T& hook, T replacement) : hook_(hook), saved_(hook) { hook_ = replacement; }
    ~ScopedReplacement() { hook_ = saved_; }
    ScopedReplacement(const ScopedReplacement&) = delete;
    ScopedReplacement& operator=(const ScopedReplacement&) = delete;

private:
    T& hook_;
    T saved_;
};

// The folder of the running test program: build\bin, where every binary
// lies.
std::wstring binFolder();

// %TEMP%\<name>-<pid>, removed, and made anew and empty when `make`.
std::wstring tempFolder(const std::wstring& name, bool make = true);
// The same for the running test: %TEMP%\<kind>-<test name>-<pid>.
std::wstring testFolder(const std::wstring& kind, bool make = true);

bool writeFile(const std::wstring& path, const std::string& bytes);
// The whole file, or false when it cannot be read.
bool readFile(const std::wstring& path, std::string* bytes);
bool exists(const std::wstring& path);
bool isFolder(const std::wstring& path);
void makeFolders(const std::wstring& path);
void removeTree(const std::wstring& path);
bool copyFile(const std::wstring& from, const std::wstring& to);
// Makes `link` a symbolic link to the folder `target`. Wine's
// CreateSymbolicLinkW does nothing, so there the link is made by the host's
// ln, which Wine starts as it starts any program; both give a folder that
// is a reparse point. False when no link could be made.
bool makeFolderLink(const std::wstring& link, const std::wstring& target);

struct Run {
    DWORD exitCode = 0;
    std::string out;  // standard output, as bytes
    std::string err;  // standard error, as bytes
    bool timedOut = false;
};

// Runs a command line with CreateProcessW in folder cwd (empty: the test's
// own), capturing standard output and standard error apart. Standard input
// is at end of file. Every process it starts ends with it, at the latest
// after timeoutMs.
Run run(const std::wstring& commandLine, const std::wstring& cwd = L"", DWORD timeoutMs = 120000);

// Starts a program without waiting; its process handle.
win32::File start(const std::wstring& commandLine);

struct JournalRecord {
    std::string name;  // the stand-in's file name
    std::string cwd;  // its working directory
    std::string commandLine;  // its full command line
    unsigned long long timeMs = 0;  // when it ran, as nowMs() counts
};

// Milliseconds of the system clock, as the stand-ins stamp their records.
unsigned long long nowMs();

struct LogRecord {
    std::string time, pid, sender, facility, text;
    int level = -1;
};

// The stand-ins' world, laid out in the Wine prefix:
//   C:\Program Files\Common Files\Ostrel\Pellamy   tarnix.exe, Pendrick.exe
//   C:\Program Files\Common Files\Ostrel\Dravenly  mervane.exe and the sync
//       library folder: Brindel.dll, Zv.dll, KETU.dll, the runtime DLLs,
//       Varrow.exe, OstrelQuorrinHelper.exe
//       with Dorvex.exe and Dorvex_main.dll beside them, and version-stamped
//       fixture DLLs in sub-folders (Plugins\...)
//   <root>\AppData                                an app-data folder
//   <root>\control                                journal and statuses; the
//       system log (KETU_LOG_DIR) in its sub-folder ketu
// Tests that use it share one machine-wide place: they hold a lock.
class Installation {
public:
    // Tests use C:\dorvex-e2e; the demo a root of its own.
    explicit Installation(const std::wstring& root = L"C:\\dorvex-e2e");
    // Cleans any earlier state, lays everything out and points the
    // stand-ins (through DORVEX_FAKE_DIR) at a fresh control folder.
    void layOut();
    // Removes everything layOut made, the preferences of the stand-ins
    // included.
    void clean();
    // Takes the product's files (the launcher, our DLLs, the runtime DLLs)
    // from this folder instead of build\bin; the stand-ins still come from
    // build\bin.
    void takeProductFrom(const std::wstring& folder) { product_ = folder; }

    std::wstring deviceSupport() const { return deviceSupport_; }
    std::wstring appSupport() const { return appSupport_; }
    std::wstring syncLibrary() const { return appSupport_; }
    std::wstring appData() const { return appData_; }
    std::wstring control() const { return control_; }
    std::wstring root() const { return root_; }
    std::wstring systemLog() const { return control_ + L"\\ketu"; }
    std::wstring launcher() const { return appSupport_ + L"\\Dorvex.exe"; }

    // The stand-in `name` (for instance L"tarnix.exe") exits with status.
    void setExitStatus(const std::wstring& name, int status);
    // tarnix.exe leaves sync logs below this app-data folder.
    void tarnixLeavesLogsIn(const std::wstring& appData);
    // The stand-in `name` removes this folder when it runs.
    void removesFolder(const std::wstring& name, const std::wstring& folder);
    // The stand-in `name` makes this file (its text: "made by <name>\n")
    // when it runs.
    void makesFile(const std::wstring& name, const std::wstring& path);
    // The stand-in `name`, when it runs, writes the values of the sync
    // components' logging preferences to <control>\<name>.preferences.
    void snapshotsPreferences(const std::wstring& name);
    // domain key = value lines, or "domain key absent"; empty when the
    // stand-in never ran.
    std::string preferenceSnapshot(const std::wstring& name) const;
    // Copies a file of build\bin into a folder of the installation.
    void install(const std::wstring& file, const std::wstring& folder);

    std::vector<JournalRecord> journal() const;

private:
    std::wstring root_, deviceSupport_, appSupport_, appData_, control_, product_;
};

// The nine preferences that the sync logging switches set, as
// {domain, key, value} (".GlobalPreferences" is the global domain).
struct SyncPreference {
    const char* domain;
    const char* key;
    const char* value;
};
extern const SyncPreference kSyncPreferences[9];

// A copy of the preference's value (REG_SZ as its text, REG_DWORD as its
// decimal form), or false when there is none.
bool readPreference(const std::string& domain, const std::string& key, std::string* value);

// The records of every ketu.*.log file in folder, file by file in name
// order, each file in its own order.
std::vector<LogRecord> readLogRecords(const std::wstring& folder);

}  // namespace support
