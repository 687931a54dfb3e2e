// What Dorvex.exe offers beside calling main: the archive of a run's
// results, the check of a results folder or archive against its manifest,
// and switching the sync components' verbose logging off.
#pragma once

#include <windows.h>
#include <zlib.h>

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

// A zip written entry by entry, each deflated as its bytes come, under a
// temporary name of ours beside `path`; close() names it `path`. An entry
// begun can be abandoned: the archive then ends where it began. After a
// failure every call fails with why(); an archive not closed is deleted.
class ZipWriter {
public:
    explicit ZipWriter(const std::wstring& path, int level = Z_DEFAULT_COMPRESSION);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    bool begin(const std::string& name, const FILETIME& modified);
    bool add(const void* bytes, size_t n);
    bool finish();
    bool abandon();
    // The directory and the end record, flushed, then the rename (over an
    // earlier file only with `replace`). Empty on success, else why not.
    std::string close(bool replace);
    const std::string& why() const { return why_; }

private:
    struct Entry;
    bool fail(const std::string& why);
    bool deflateSome(const unsigned char* bytes, size_t n, bool last);
    std::wstring path_, part_;
    int level_;
    win32::File zip_;
    std::vector<Entry> entries_;
    uint64_t at_ = 0, size_ = 0, compressed_ = 0;
    unsigned long crc_ = 0;
    z_stream z_{};
    bool open_ = false;
    std::vector<unsigned char> out_;
    std::string why_;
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
// as the manifest lists them: UTF-8, a name without a UTF-8 form with
// U+FFFD. The manifest and the archives (Dorvex-*.zip and their .sha256)
// are left out; links to folders are not followed.
std::map<std::string, std::wstring> resultFiles(const std::wstring& folder);

// Checks a results folder or an archive against the manifest it holds;
// prints what it found on standard output and returns 0 when every file
// agrees, 1 otherwise.
int checkResults(const std::string& program, const std::wstring& target);

// ------------------------------------------------------------ masking

// The map of originals to stand-ins in a results folder: never in an
// archive, never one of the run's files.
inline constexpr wchar_t kMaskMapName[] = L"XEMB Mask Map";

// --mask: beside the run's archive, <its name, masked>-masked.zip and its
// .sha256, made from the run's files (a results folder's, or an archive's
// once they agree with its manifest) with names of people and machines,
// addresses and the keywords file's words replaced by stand-ins; the map in
// the results folder. 0 when written, 1 (and nothing written) otherwise.
int maskResults(const std::string& program, const std::wstring& target,
                const std::wstring* keywordsFile);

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
