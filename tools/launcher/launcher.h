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
#include "zip_read.h"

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

// One file of the archive: its name inside (UTF-8, '/' between folders),
// its path on disk, and, for a file the manifest lists, its size and
// SHA-256 there.
struct ArchiveEntry {
    std::string name;
    std::wstring path;
    bool listed = false;
    uint64_t size = 0;
    std::string sha256;
};

// A file made whole or not at all under its own name (which must not
// exist): delete-pending from its making until keep(), so a process ended
// meanwhile leaves nothing under that name.
class WholeFile {
public:
    explicit WholeFile(const std::wstring& path);
    explicit operator bool() const { return static_cast<bool>(file_); }
    HANDLE get() const { return file_.get(); }
    DWORD error() const { return error_; }  // why it could not be made
    // Flushed, no longer delete-pending, and closed: empty, else why not
    // (then it is gone).
    std::string keep();

private:
    std::wstring path_;
    win32::File file_;
    DWORD error_ = 0;
};

// Writes a zip of the entries to `path`, a WholeFile, with its SHA-256 in
// *sha256; each listed file's bytes are checked against the manifest's as
// they are deflated. Empty on success, else why not (*taken when the name
// was taken).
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

// ------------------------------------------------------------ the check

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

// The files below a results folder, by their path below it ("sub\\name")
// as the manifest writes names (manifest::escapedName). The manifest and
// this run's archive and checksum are left out; a link (to a file or a
// folder) is named, neither followed nor checked.
struct FolderFiles {
    std::map<std::string, std::wstring> files;
    std::vector<std::string> links;
};
FolderFiles resultFiles(const std::wstring& folder, const RunArchive& own);

// Checks a results folder or an archive against the manifest it holds;
// prints what it found on standard output and returns 0 when every file
// agrees, 1 otherwise.
int checkResults(const std::string& program, const std::wstring& target);

// ------------------------------------------------------------ logging off

// The application-support folder (<common program files>\Ostrel\Dravenly,
// reached from the device-support folder) where the logging commands run,
// or empty with the reason in *why.
std::wstring applicationSupportFolder(std::string* why);
// Runs the nine logging-off commands from that folder; 0 when every status
// was 0, else 1 with each failing command named on standard error.
int loggingOff(const std::string& program);
// From now on until the process ends, Ctrl+C, Ctrl+Break and closing the
// console end the process only after switching verbose logging off (each
// command bounded in time), with the run thread stopped first.
void guardRunThread(const std::string& program);
// The run has returned: the console's events have their usual effect again.
void endGuard();

}  // namespace launcher
