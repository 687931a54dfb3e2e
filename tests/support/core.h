// The core of test support, with no test framework in it: the stand-ins,
// the installation tool and the tests all use it.
//
// What it offers:
//  - text: strict UTF-8 / UTF-16 conversions that throw;
//  - files and folders: read, write, append, copy, make, remove a tree
//    (links to folders go, what they point to stays), folder links (exists
//    and isFolder are win32.h's);
//  - the clock the stand-ins stamp their records with (nowMs);
//  - environment: ScopedEnvironment; hooks of the system: ScopedReplacement;
//  - processes: run a command line with its output captured, start one;
//  - the stand-ins' journal: one record format, written and parsed here;
//  - preferences: ScopedPreference (a value for its lifetime), readPreference;
//  - program files: patchVersionResource, broken version resources made
//    from a built one;
//  - the system log's records (readLogRecords, read as ketu_files.h reads
//    them);
//  - the simulated installation (Installation);
//  - kHostFailure, the result of a run that the host ended.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ketu_files.h"
#include "main_result.h"
#include "win32.h"

namespace support {

// What Dorvex.exe returns when the host failed or an exception ended the run.
constexpr DWORD kHostFailure = kHostFailureResult;

// ------------------------------------------------------------ text

// Strict conversions: a text with no form in the other encoding throws.
std::string utf8(const std::wstring& w);
std::wstring wide(const std::string& s);

// ------------------------------------------------------------ files

// The folder of the running program: build\bin, where every binary lies.
std::wstring binFolder();

// The build's identity (0.1.0+g1a2b3c4, ...), as build_identity.txt beside
// the binaries holds it: read when a test runs, so that a new identity
// rebuilds no test object. Throws when the file is missing.
const std::string& buildIdentity();

// %TEMP%\<name>-<pid>, removed, and made anew and empty when `make`.
std::wstring tempFolder(const std::wstring& name, bool make = true);

bool writeFile(const std::wstring& path, const std::string& bytes);
// Appends in one write, sharing the file with other writers.
bool appendFile(const std::wstring& path, const std::string& bytes);
// The whole file, or false when it cannot be read.
bool readFile(const std::wstring& path, std::string* bytes);
using win32::exists;
using win32::isFolder;
// Throws when the folder cannot be made.
void makeFolders(const std::wstring& path);
// Throws when something is left.
void removeTree(const std::wstring& path);
bool copyFile(const std::wstring& from, const std::wstring& to);
// Makes `link` a symbolic link to the folder `target`. Wine's
// CreateSymbolicLinkW does nothing, so there the link is made by the host's
// ln, which Wine starts as it starts any program; both give a folder that
// is a reparse point. False when no link could be made.
bool makeFolderLink(const std::wstring& link, const std::wstring& target);
// Under Wine, the host's path of `path` (its folder resolved, its last name
// kept, so a link stays a link), or "" elsewhere.
std::string hostPath(const std::wstring& path);
// Runs a line of the host's shell and waits for it; its exit status, or -1
// when it could not be run or did not end within 30 s.
int hostStatus(const std::string& shellLine);
// The same, with what the line printed (standard output and error) and then
// "status <N>\n"; empty when it did not end within 30 s.
std::string hostAnswer(const std::string& shellLine);
// Runs a program of the host, named by its path on drive Z: ("Z:\\bin\\ln
// -s ...", its arguments as Wine splits a command line), and waits for it;
// true when it exits with 0.
bool onHost(const std::wstring& commandLine);

// Every file and folder below `folder`, at every depth, keyed by its path
// below it ("sub\name"): a file as the SHA-256 of its bytes (hex), a
// folder as "<folder>", a link to a folder as "<link>" (not followed).
// Throws when a file cannot be read.
std::map<std::wstring, std::string> treeDigest(const std::wstring& folder);

// The lines of a text, without their line ends ("\n"; a "\r" stays).
std::vector<std::string> splitLines(const std::string& text);

// ------------------------------------------------------------ clock

// Milliseconds of the system clock, as the stand-ins stamp their records.
unsigned long long nowMs();

// ------------------------------------------------------------ environment

// Sets an environment variable for its lifetime and restores the old value
// (or its absence) when it goes, however the test ends.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// ------------------------------------------------------------ hooks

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

// ------------------------------------------------------------ processes

struct Run {
    DWORD exitCode = 0;
    std::string out;  // standard output, as bytes
    std::string err;  // standard error, as bytes
    bool timedOut = false;
};

// Runs a command line with CreateProcessW in folder cwd (empty: the
// caller's own), capturing standard output and standard error apart.
// Standard input is at end of file. Every process it starts ends with it,
// at the latest after timeoutMs.
Run run(const std::wstring& commandLine, const std::wstring& cwd = L"", DWORD timeoutMs = 120000);

// Starts a program without waiting; its process handle.
win32::KernelObject start(const std::wstring& commandLine);

// ------------------------------------------------------------ the journal

// One record of the stand-ins' journal: one line, its fields apart by tabs
// (a tab or line end inside a field becomes a space).
struct JournalRecord {
    std::string name;  // the stand-in's file name
    std::string cwd;  // its working directory
    std::string commandLine;  // its full command line
    unsigned long long timeMs = 0;  // when it ran, as nowMs() counts
};

// Appends one record to the journal file.
bool appendJournalRecord(const std::wstring& journal, const JournalRecord& record);
// The records of a journal file, in their order; none when there is no file.
std::vector<JournalRecord> readJournal(const std::wstring& journal);

// ------------------------------------------------------------ preferences

// The registry key below HKEY_CURRENT_USER that holds a preference domain
// (".GlobalPreferences" is the global domain).
std::wstring preferenceKey(const std::wstring& domain);

// Sets one preference for its lifetime: a word (REG_SZ), a number
// (REG_DWORD) or, with raw, any type and bytes. When it goes, the earlier
// value comes back, or the value goes, and the domain's key with it when
// the key was made for it and is empty. Throws when the value cannot be set.
class ScopedPreference {
public:
    ScopedPreference(const std::wstring& domain, const std::wstring& key, const std::wstring& word);
    ScopedPreference(const std::wstring& domain, const std::wstring& key, DWORD number);
    ScopedPreference(const std::wstring& domain, const std::wstring& key, DWORD type,
                     const std::string& bytes);
    ~ScopedPreference();
    ScopedPreference(const ScopedPreference&) = delete;
    ScopedPreference& operator=(const ScopedPreference&) = delete;

private:
    std::wstring path_, key_;
    bool keyMade_ = false, hadValue_ = false;
    DWORD oldType_ = REG_NONE;
    std::string oldBytes_;
};

// Removes a whole preference domain, whatever it holds.
void removePreferenceDomain(const std::wstring& domain);

// A copy of the preference's value (REG_SZ as its text, REG_DWORD as its
// decimal form), or false when there is none.
bool readPreference(const std::string& domain, const std::string& key, std::string* value);

// The nine preferences that the sync logging switches set, as
// {domain, key, value} (".GlobalPreferences" is the global domain).
struct SyncPreference {
    const char* domain;
    const char* key;
    const char* value;
};
extern const SyncPreference kSyncPreferences[9];
// The nine commands that set them and the nine that remove them, as the
// preferences tool must be given them (written out here, not taken from the
// product, so that a test compares the product against them).
extern const char* const kLoggingOnCommands[9];
extern const char* const kLoggingOffCommands[9];
// The nine as they are now, one a line: "<domain> <key> = <value>" or
// "<domain> <key> absent".
std::string syncPreferencesNow();

// ------------------------------------------------------------ program files

// Changes to the version resource of a built program file.
struct VersionPatch {
    // The declared length of the fixed file info (VS_VERSIONINFO's
    // wValueLength), when set.
    std::optional<uint16_t> fixedInfoLength;
    // The fixed file info's signature (0xFEEF04BD) broken.
    bool breakSignature = false;
    // The resource type of the version (16) renamed to 17, so that the file
    // has resources but no version.
    bool hideVersion = false;
    // The fixed file info's file version (what the versions report shows),
    // when set.
    std::optional<std::array<uint16_t, 4>> fileVersion;
};

// Writes the program file `from`, so patched, to `to`; false with the
// reason in *why when the file has not the expected shape or cannot be
// read or written.
bool patchVersionResource(const std::wstring& from, const std::wstring& to,
                          const VersionPatch& patch, std::string* why);

// ------------------------------------------------------------ the system log

using LogRecord = ketu::Record;

// The records of every ketu.*.log file in folder, file by file in name
// order, each file in its own order; after a file's records, each of its
// lines that is no whole record as a record of text "(malformed) <line>".
std::vector<LogRecord> readLogRecords(const std::wstring& folder);

// ------------------------------------------------------------ the installation

// The simulated installation, laid out in the Wine prefix:
//   C:\Tools\Dorvex  the product, as the bundle unpacks: Dorvex.exe,
//       Dorvex_main.dll, our Zv.dll, Brindel.dll, KETU.dll and the runtime
//       DLLs. Nothing of ours lies in the maker's folders.
//   C:\Program Files\Common Files\Ostrel\Pellamy (device support): the
//       maker's tarnix.exe 7.3.0.12, Pendrick.exe 7.3.0.12 and what they
//       load, the maker's Zv.dll 7.3.0.31 and the runtime DLLs;
//   C:\Program Files\Common Files\Ostrel\Dravenly (application support,
//       the maker's sync library folder): mervane.exe, Varrow.exe and
//       OstrelQuorrinHelper.exe 7.3.0.12, the maker's Zv.dll 7.3.0.31 and
//       runtime DLLs, the maker's Brindel.dll 7.3.0.12 and KETU.dll
//       4.1.0.7, Plugins\Codecs\v10_5_0_23.dll 10.5.0.23 and
//       Plugins\vmax.dll 65535.65535.65535.65535;
//   <root>\AppData   an app-data folder;
//   <root>\control   journal and statuses; the system log (KETU_LOG_DIR)
//       in its sub-folder ketu.
// The maker's programs are our stand-in, its Zv.dll is our Zv (the one the
// stand-in is built against), its Brindel.dll and KETU.dll are version
// fixtures under those names (nothing in the maker's folders loads them):
// each copy carries a file version of the maker's, so that a report line
// tells a maker's file from one of ours (DORVEX_FILE_VERSION).
// The folders are fixed places of the prefix: tests that use them each run
// in a prefix of their own (an end-to-end test's slot).
//
// The control folder holds one file per instruction to a stand-in; the
// stand-ins read them through the names below.
class Installation {
public:
    // Tests use C:\dorvex-e2e; the demo a root of its own.
    explicit Installation(const std::wstring& root = L"C:\\dorvex-e2e");
    // Cleans any earlier state, lays everything out and points the
    // stand-ins (through DORVEX_FAKE_DIR) and the system log (KETU_LOG_DIR)
    // at a fresh control folder, for the installation's lifetime.
    void layOut();
    // Removes everything layOut made, the preferences of the stand-ins
    // included; a product folder given to runProductFrom stays.
    void clean();
    // The product runs from this folder as it lies there (an unpacked
    // bundle), instead of from a copy of build\bin's files in
    // C:\Tools\Dorvex; layOut puts nothing into it and clean leaves it.
    void runProductFrom(const std::wstring& folder) {
        product_ = folder;
        productGiven_ = true;
    }

    std::wstring product() const { return product_; }
    std::wstring launcher() const { return product_ + L"\\Dorvex.exe"; }
    // The maker's folders, below <common program files>\Ostrel.
    std::wstring makers() const { return makers_; }
    std::wstring deviceSupport() const { return deviceSupport_; }
    std::wstring appSupport() const { return appSupport_; }
    std::wstring syncLibrary() const { return appSupport_; }
    std::wstring appData() const { return appData_; }
    std::wstring control() const { return control_; }
    std::wstring root() const { return root_; }
    std::wstring systemLog() const { return control_ + L"\\ketu"; }

    // The stand-in `name` (for instance L"tarnix.exe") exits with status.
    void setExitStatus(const std::wstring& name, int status);
    // tarnix.exe leaves sync logs below this app-data folder.
    void tarnixLeavesLogsIn(const std::wstring& appData);
    // The stand-in `name` removes this folder when it runs.
    void removesFolder(const std::wstring& name, const std::wstring& folder);
    // The stand-in `name` stays running, once its record is written, until
    // it is ended.
    void staysRunning(const std::wstring& name);
    // The stand-in `name`, once its record is written, stays running until
    // the named event is set (a stop event of the launcher, a test's own),
    // then exits with its status.
    void runsUntilSet(const std::wstring& name, const std::wstring& event);
    // The preferences tool `name` carries out no command (it still exits
    // with the status set for it).
    void changesNothing(const std::wstring& name);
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

    // The control folder's files, as the stand-ins find them.
    static constexpr const wchar_t* kControlVariable = L"DORVEX_FAKE_DIR";
    static constexpr const wchar_t* kJournal = L"journal.log";
    static constexpr const wchar_t* kTarnixLogs = L"tarnix.logs";  // an app-data folder
    // <stand-in name><one of these>
    static constexpr const wchar_t* kStatus = L".status";  // its exit status
    static constexpr const wchar_t* kRemoves = L".rmdir";  // a folder it removes
    static constexpr const wchar_t* kMakes = L".touch";  // a file it makes
    static constexpr const wchar_t* kStays = L".stay";  // it runs until ended
    static constexpr const wchar_t* kUntil = L".until";  // it runs until this event is set
    static constexpr const wchar_t* kChangesNothing = L".unchanged";  // no preference changed
    static constexpr const wchar_t* kSnapshot = L".snapshot";  // "domain<TAB>key" lines
    static constexpr const wchar_t* kSnapshotTaken = L".preferences";  // what it found

private:
    std::wstring root_, makers_, deviceSupport_, appSupport_, appData_, control_, product_;
    bool productGiven_ = false;
    std::optional<ScopedEnvironment> controlVariable_, logVariable_;
};

// The control file of an installation, as a stand-in reads it: its text
// without trailing line ends and spaces, or none when it is absent.
std::optional<std::string> readControl(const std::wstring& path);

}  // namespace support
