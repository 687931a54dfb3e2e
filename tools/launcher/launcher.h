// What the parts of Dorvex.exe offer one another, a file each: main.cpp
// dispatches (the mode table, then the run); help.cpp prints the help;
// after_run.cpp explains how a run ended and prints the closing block;
// archive.cpp names and writes the run's archive; zip_write.cpp writes
// zips, zip_read.cpp (free of Win32) and zip_file.cpp read them; check.cpp
// is --check and --compare (its core in compare/); masking.cpp is --mask
// (its core in mask/); logging_off.cpp
// is --logging-off and the console guard of a run; self_check.cpp is
// --self-check.
#pragma once

#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manifest_format.h"
#include "win32.h"
#include "zip_read.h"

namespace launcher {

// Texts for the console and names as the manifest lists them: UTF-8, a
// lone surrogate as U+FFFD.
using win32::fullPath;
using win32::printable;

// ------------------------------------------------------------ the console

// Every text the launcher prints goes through say: formatted as printf
// formats, UTF-8. To a console it is written as UTF-16 (WriteConsoleW), so
// names show right whatever the console's code page; to a file or a pipe
// as UTF-8 through the runtime's stream, in order with what went before.
void say(std::FILE* stream, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
// Whether the standard handle behind `stream` is a console (GetConsoleMode
// answers for consoles only).
bool isConsole(std::FILE* stream);
// How `text` reaches `stream`'s handle: true when as UTF-16 to a console.
bool writeText(std::FILE* stream, const std::string& text);

// While one lives, what reaches standard output or error as bytes (the
// run's lines, which it writes as UTF-8, and its commands' output) passes,
// for a stream that is a console, through a pipe of ours and on to that
// console as UTF-16: names show right whatever the console's code page. A
// stream that is a file or a pipe is left as it is. At its end the
// streams are the console again and what was written has reached it.
class ConsoleRelay {
public:
    ConsoleRelay();
    ~ConsoleRelay();
    ConsoleRelay(const ConsoleRelay&) = delete;
    ConsoleRelay& operator=(const ConsoleRelay&) = delete;

private:
    struct Stream {
        int fd = -1, saved = -1;  // the runtime's descriptor, and the console's kept
        DWORD which = 0;  // STD_OUTPUT_HANDLE, STD_ERROR_HANDLE
        HANDLE console = nullptr, read = nullptr, thread = nullptr;
    };
    Stream streams_[2];
};

// Long work seen where a person looks: while it lives, the console's title
// ("Dorvex: <what>: <n> of <all> files", then ", <x> of <y> MB" when the
// bytes to do are a megabyte or more) and, when standard error is a
// console, the same as a line on it; at most four times a second. The line
// is cleared at the end, and before each text say() writes to a console
// meanwhile. To a file or a pipe: nothing.
class Progress {
public:
    Progress(const char* what, size_t all, uint64_t allBytes = 0);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void done(size_t n = 1);  // n more files are done
    void bytes(uint64_t n);  // n more of the bytes are
    void clearLine();  // what is shown of it leaves the console's line

private:
    void showNow();
    void show();
    const char* what_;
    size_t all_, done_ = 0;
    uint64_t allBytes_, bytes_ = 0;
    DWORD shown_ = 0;
    bool line_, onLine_ = false;
};

// How a person types a command of this launcher, as two lines ("  in cmd:
// ...", "  in PowerShell: ..."): `self` by its full path, then each word,
// an option (beginning with '-') bare and any other quoted in each shell's
// own way; with `makeFirst`, the mkdir of that folder comes first.
std::string typedCommands(const std::wstring& self, const std::vector<std::wstring>& words,
                          const std::wstring& makeFirst = L"");
// Whether a folder holds the maker's Logs folder with a log set's folder
// in it (Logs\Tandrel, Logs\Hexlow).
bool holdsMakersLogs(const std::wstring& folder);

// ------------------------------------------------------------ help

// The help text on standard output, with `program` as the command.
void printHelp(const std::string& program);

// ------------------------------------------------------------ after a run

// A run of Dorvex_main.dll's main that has returned.
struct FinishedRun {
    std::string program;  // as the run prints it
    std::vector<std::wstring> args;
    std::wstring results;  // ResultsPath, full; empty unless there were four arguments
    std::wstring self;  // the launcher's own path
    SYSTEMTIME start{}, startUtc{};  // when the launcher started
    int result = 0;
    const char* stoppedBy = nullptr;  // "Ctrl+C", ..., as runReturned gives it
    // ResultsPath before the run: missing, or holding an earlier run's
    // manifest or journal (what a refusal of it may be mended by).
    bool resultsMissing = false, resultsUsed = false;
};
// On standard error: what this run's manifest (or journal, or the system
// log) says of how it ended and what to do; when it wrote a manifest, the
// archive is written (writeArchive) and named in the closing block.
// Whether the run counts as stopped: a stop it did not see (it came as the
// run returned, and the manifest says how the run ended) is none.
bool archiveAndExplain(const FinishedRun& run);

// ------------------------------------------------------------ the archive

// Characters outside A-Z a-z 0-9 . _ - become '_' (one per character).
std::string safeNamePart(const std::wstring& text);

// This run's archive and its checksum, by the names that follow from its
// manifest: Dorvex-<TargetId>-<computer>-<yyyymmddThhmmssZ>[-<n>].zip and
// .zip.sha256 (any TargetId or time when the manifest lacks it; any
// computer, which may be named otherwise where the check runs).
class RunArchive {
public:
    explicit RunArchive(const manifest::Parsed& m);
    // The name of attempt 1, 2, ...: "-<n>" before ".zip" from the second on.
    std::wstring name(const std::wstring& target, const std::wstring& computer,
                      unsigned attempt) const;
    bool isOwn(const std::wstring& fileName) const;

private:
    std::optional<std::string> target_;  // safe form
    std::optional<std::string> when_;
};

// The run's archive, once writeArchive is done: its name in the results
// folder, its size and SHA-256; or no name, and why.
struct WrittenArchive {
    std::wstring name;
    uint64_t size = 0;
    std::string sha256, why;
};
// Writes the manifest and the files it lists into
// Dorvex-<TargetId>-<computer name>-<yyyymmddThhmmssZ>.zip in the results
// folder (with "-2", "-3", ... before ".zip" when that name is taken), each
// file checked against the manifest as it is deflated, and its checksum
// <archive>.sha256 beside it. Unfinished archives of an earlier version
// (Dorvex-*.zip.*.part) are removed first.
WrittenArchive writeArchive(const std::wstring& results, const manifest::Parsed& m,
                            const std::wstring& targetId);

// ------------------------------------------------------------ zips

// A zip written entry by entry, each deflated as its bytes come, a
// WholeFile under its own name (or, to replace an earlier one, under a
// name of ours beside it, renamed over it once whole). An entry begun can
// be abandoned: the archive then ends where it began. After a failure
// every call fails with why().
class SideHash;
class ZipWriter {
public:
    explicit ZipWriter(const std::wstring& path, int level = Z_DEFAULT_COMPRESSION,
                       bool replace = false);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    bool begin(const std::string& name, const FILETIME& modified);
    bool add(const void* bytes, size_t n);
    bool finish();
    bool abandon();
    // From now on the archive's bytes are hashed on a thread of their own,
    // a MiB at a time, while the next are deflated (for large files).
    void hashAside();
    // The directory and the end record, the archive's SHA-256, then kept
    // under its name. Empty on success, else why not.
    std::string close();
    const std::string& why() const { return why_; }
    bool taken() const { return taken_; }  // its name was taken
    const std::string& sha256() const { return sha256_; }  // once closed
    uint64_t length() const { return length_; }  // of the whole archive, once closed

private:
    struct Entry;
    bool fail(const std::string& why);
    bool deflateSome(const unsigned char* bytes, size_t n, bool last);
    bool put(const void* bytes, size_t n);  // written and hashed
    void handOff();  // the pending bytes to the thread beside
    std::wstring path_, part_;
    int level_;
    std::unique_ptr<win32::WholeFile> file_;
    std::vector<Entry> entries_;
    uint64_t at_ = 0, size_ = 0, compressed_ = 0, length_ = 0;
    unsigned long crc_ = 0;
    z_stream z_{};
    win32::Algorithm provider_;
    std::unique_ptr<win32::Sha256> hash_;  // of every byte written
    std::unique_ptr<SideHash> outSide_;
    std::string pending_[2];  // written, not hashed yet: one filling, one hashed beside
    int slot_ = 0;
    bool outBusy_ = false;
    bool open_ = false, taken_ = false, deflating_ = false, readBack_ = false;
    std::vector<unsigned char> out_;
    std::string why_, sha256_;
};

// One file of the archive: its name inside (UTF-8, '/' between folders),
// its path on disk, and, for a file the manifest lists, its size and
// SHA-256 there.
struct ArchiveEntry {
    std::string name;
    std::wstring path;
    bool listed = false;
    uint64_t size = 0;
    std::string sha256;
    std::wstring finalPath;  // what the opened file must be named, when known (isLinkBehind)
};

// Writes a zip of the entries to `path` with its SHA-256 in *sha256; each
// listed file's bytes are checked against the manifest's as they are
// deflated. Empty on success, else why not (*taken when the name was
// taken).
std::string writeZip(const std::wstring& path, const std::vector<ArchiveEntry>& entries,
                     std::string* sha256, bool* taken);

// A zip's bytes through a file handle, for zipread.
class FileSource : public zipread::Source {
public:
    FileSource(HANDLE file, uint64_t size) : file_(file), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t at, void* into, size_t n) override;

private:
    HANDLE file_;
    uint64_t size_;
};

// One entry read back from a zip: its name, its size and SHA-256 after
// inflating, and whether its bytes matched the CRC-32 the zip holds.
struct ReadEntry {
    std::string name;
    uint64_t size = 0;
    std::string sha256;
    bool intact = false;  // inflated whole, with the size and CRC-32 listed
    std::string bytes;  // kept only for the entry asked for
};
// What readZip inflates, entry by entry in the archive's order, as it
// comes: for reading an archive in one pass.
struct ZipSink {
    virtual ~ZipSink() = default;
    virtual void begin(const std::string& name) = 0;
    virtual void bytes(const unsigned char* bytes, size_t n) = 0;
    virtual void end(const ReadEntry& entry) = 0;
};
// Reads every entry of a zip, keeping the bytes of `keep` (up to a limit),
// each entry's bytes also to `sink` when given. None with the reason in
// *why when it is no zip this can read.
std::optional<std::vector<ReadEntry>> readZip(const std::wstring& path, const std::string& keep,
                                              std::string* why, ZipSink* sink = nullptr);

// ------------------------------------------------------------ the check

// The files below a results folder, by their path below it ("sub\\name")
// as the manifest writes names (manifest::escapedName). The manifest and
// this run's archive and checksum are left out; a link (to a file or a
// folder) is named, neither followed nor checked.
struct FolderFiles {
    std::map<std::string, std::wstring> files;
    std::vector<std::string> links;
    // Listed `byHandle`: the final path each file has when it is no link
    // (empty: not known), for its reader to compare with the final path of
    // the handle it reads through; links with the reparse-point attribute
    // are among `links` already.
    std::map<std::string, std::wstring> finalPaths;
};
// `byHandle`: without opening each file to tell a link (one open more per
// file): whoever opens a file tells it then (FolderFiles::finalPaths,
// isLinkBehind).
FolderFiles resultFiles(const std::wstring& folder, const RunArchive& own, bool byHandle = false);
// Whether `opened`, a handle to the file listed at `finalPath`, reaches a
// file the file system names elsewhere: a link (a link of the host under
// Wine carries no reparse point). False when the final path is not known.
bool isLinkBehind(HANDLE opened, const std::wstring& finalPath);

// Checks a results folder or an archive against the manifest it holds;
// prints what it found on standard output and returns 0 when every file
// agrees, 1 otherwise.
int checkResults(const std::string& program, const std::wstring& target);

// --compare: what differs between two runs (each a results folder or an
// archive), a line each on standard output: versions changed, added and
// removed, time-zone settings, Windows, the outcome. 0 when the versions
// agree, 1 when they differ, 2 when a run cannot be read.
int compareResults(const std::string& program, const std::wstring& first,
                   const std::wstring& second);

// ------------------------------------------------------------ masking

// The map of originals to stand-ins in a results folder: never in an
// archive, never one of the run's files.
inline constexpr wchar_t kMaskMapName[] = L"XEMB Mask Map";

// --mask: beside the run's archive, <its name, masked>-masked.zip and its
// .sha256, made from the run's files (a results folder's, or an archive's
// once they agree with its manifest) with names of people and machines,
// addresses and the keywords file's words replaced by stand-ins; the map in
// the results folder. 0 when written, 1 (and nothing written) otherwise.
inline constexpr char kMaskUsage[] =
    "usage: --mask <results folder or archive> [--keywords <file>] [--out <folder>]";
// args: the program, "--mask", the input, then the options.
int maskResults(const std::string& program, const std::vector<std::wstring>& args);

// ------------------------------------------------------------ logging off

// Runs the nine logging-off commands from the application-support folder
// (<common program files>\Ostrel\Dravenly, reached from the device-support
// folder) and says which preferences they removed (their deletes ended
// with 0) and names each other delete with its status. 0 when all nine
// ended with 0, else 1: those preferences may still be set.
int loggingOff(const std::string& program);
// One line "  <delete command> (<its status>)" for each delete, in table
// order, whose status is not 0 (-1: it did not start or ran over
// `limitSeconds`).
std::string deletesNotDone(const std::vector<int>& statuses, unsigned limitSeconds);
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
// The nine deletes after a stop: their statuses in table order (all -1
// when the application-support folder was not found).
std::vector<int> switchOffAfterStop();
unsigned switchOffLimitSeconds();  // each of those deletes' limit
// The closing block is out: the console's events have their usual effect
// again.
void endGuard();
// When a stop could not run every delete to its end, those not done are
// recorded beside the launcher; at each start this names them on standard
// error with the --logging-off commands, until --logging-off, the
// launcher's own deletes after a stop, or a run whose nine deletes all
// ended with 0 (`m`, its manifest) has switched logging off.
void sayWhatAStopLeftOn(const std::string& program);
void forgetWhatAStopLeftOnOnceOff(const manifest::Parsed& m);

// ------------------------------------------------------------ self-check

// --self-check [folder]: the log collection's platform checks in the folder
// (default: the system's temporary folder), one line per behaviour on
// standard output; 0 when all hold, 1 when one does not or the folder is
// no existing folder.
int selfCheck(const std::string& program, const std::wstring& folder);

}  // namespace launcher
