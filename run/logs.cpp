// Log collection. Each log is first renamed into a staging folder of ours
// inside its folder, out of the way of the programs that write it by name;
// then it is copied through a handle of ours into the results folder,
// under a name of ours, checked byte for byte, renamed to its own name
// there without replacing anything, and only then deleted through the
// handle that read it. A log that another program still writes to is
// copied as it stands and stays where it was.
//
// The staging and part folders hold a log or two at a time: Wine looks a
// new name up by reading its whole folder, so a rename into a folder of
// thousands of logs would cost more than the copy of one.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "manifest_format.h"
#include "run_internal.h"
#include "steps.h"
#include "win32.h"

namespace {

using win32::finalPath;
using win32::joined;
using win32::printable;

const wchar_t kStagingSuffix[] = L".dorvex-staged";
const wchar_t kPartSuffix[] = L".dorvex-part";
const wchar_t kRecordSuffix[] = L".dorvex-copied";

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How long another program's handle may keep a log from us: a program that
// opens its log for each record closes it again within milliseconds.
constexpr DWORD kPatienceMs = 200;
constexpr DWORD kBufferBytes = 1 << 16;

bool sameText(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
    return CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) ==
           CSTR_EQUAL;
}

bool endsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() &&
           sameText(text.c_str() + text.size() - end.size(), end.size(), end.c_str(), end.size());
}

std::string withError(const char* what, DWORD error) {
    return std::string(what) + " (Win32 error " + std::to_string(error) + ")";
}

bool rewind(HANDLE file) {
    LARGE_INTEGER start{};
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != 0;
}

// ------------------------------------------------------------ file handles

// A file's identity: its volume's serial number and its index there. The
// volume is the folder's: GetFileInformationByHandle asks the volume for
// every file, which under Wine costs more than the copy of a small log.
struct Identity {
    DWORD volume = 0;
    LONGLONG index = 0;
    bool operator==(const Identity& o) const { return volume == o.volume && index == o.index; }
};

bool identify(HANDLE file, DWORD volume, Identity* identity) {
    IO_STATUS_BLOCK status{};
    FILE_INTERNAL_INFORMATION internal{};
    if (NtQueryInformationFile(file, &status, &internal, sizeof internal, FileInternalInformation) <
        0)
        return false;
    *identity = {volume, internal.IndexNumber.QuadPart};
    return true;
}

bool attributesOf(HANDLE file, DWORD* attributes) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) return false;
    *attributes = info.FileAttributes;
    return true;
}

win32::File openFile(const std::wstring& path, DWORD access, DWORD share, DWORD flags = 0) {
    return win32::File(
        CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

// An open, tried again for a moment while another program's handle
// refuses ours.
template <typename Open>
win32::File patiently(Open open) {
    DWORD begin = GetTickCount();
    for (;;) {
        win32::File file = open();
        if (file || GetLastError() != ERROR_SHARING_VIOLATION ||
            GetTickCount() - begin >= kPatienceMs)
            return file;
        Sleep(1);
    }
}

bool isTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// ------------------------------------------------------------ one log

enum class Outcome {
    collected,  // copied, checked and deleted
    left,  // not collected: it stays where it is
    copiedAndLeft,  // copied and checked, and it stays where it is as well
    settled,  // staged by an ended run whose copy is whole: deleted here
    gone,  // no longer there when its turn came: not ours to report
};

struct Log {
    std::wstring folder;  // as given, for the console
    std::wstring longFolder;  // for the platform's calls
    std::wstring finalFolder;  // the folder as the file system names it
    DWORD volume = 0;  // the serial number of the folder's volume
    std::wstring listed;  // where it was listed, below its folder
    std::wstring name;  // its own name
    bool staged = false;  // listed in the staging folder (a run ended on its way)
    std::wstring now;  // where it is when the step is through, below its folder
    Outcome outcome = Outcome::left;
    std::string why;
    bool writtenToByAnother = false;
    ResultFile copy;  // its name below the results folder
    std::wstring copyPath;  // the copy's full path, once it is kept

    std::wstring longPath(const std::wstring& n) const { return joined(longFolder, n); }
    std::wstring shownPath() const { return joined(folder, now); }
    std::wstring recordPath() const {
        return longPath(joined(kStagingFolder, copiedRecordName(name)));
    }
};

// What every log shares: the results folder, the hash and a buffer.
struct Collection {
    std::wstring results, longResults;
    bool earlierFolderMade = false;
    std::string leaveInPlace;  // why every log is copied and left: a platform check failed
    win32::Algorithm sha256;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kBufferBytes);
};

// A handle opened by a name is that name's own file, not one a link points
// to: Wine lists a link of the host as a plain file and opens its target,
// and on both systems the file system then names the target instead.
// False with the error in *error when the file system does not name it
// (Wine names no file whose path is MAX_PATH units or longer).
bool isFileOfName(HANDLE file, const Log& log, const std::wstring& name, bool* isIt) {
    std::wstring path = finalPath(file);
    if (path.empty() || log.finalFolder.empty()) return false;
    std::wstring expected = joined(log.finalFolder, name);
    *isIt = sameText(path.c_str(), path.size(), expected.c_str(), expected.size());
    return true;
}

bool isRegularAttributes(DWORD attributes) {
    return !(attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

// ------------------------------------------------------------ the record of a copy

// A path of the long form as a user writes it.
std::wstring shownForm(const std::wstring& longPath) {
    if (longPath.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + longPath.substr(8);
    if (longPath.rfind(L"\\\\?\\", 0) == 0) return longPath.substr(4);
    return longPath;
}

// "<escaped full path>\n<size>\n<sha256>\n": where a staged log's copy lies.
std::string recordText(const Log& log) {
    return manifest::escapedName(log.copyPath, manifest::NameKind::path) + "\n" +
           std::to_string(log.copy.size) + "\n" + log.copy.sha256 + "\n";
}

struct Record {
    std::wstring copyPath;
    uint64_t size = 0;
    std::string sha256;
};

std::optional<Record> readRecord(const std::wstring& path) {
    win32::File file = openFile(path, GENERIC_READ, FILE_SHARE_READ);
    char text[4096];
    DWORD got = 0;
    if (!file || !ReadFile(file.get(), text, sizeof text, &got, nullptr) || got == sizeof text)
        return std::nullopt;
    std::string_view all(text, got);
    size_t a = all.find('\n'), b = a == all.npos ? a : all.find('\n', a + 1);
    if (b == all.npos || all.size() != b + 66 || all.back() != '\n') return std::nullopt;
    auto copy = manifest::unescapedName(all.substr(0, a), manifest::NameKind::path);
    std::string digits(all.substr(a + 1, b - a - 1));
    Record r;
    r.sha256 = std::string(all.substr(b + 1, 64));
    if (!copy || digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string::npos ||
        !manifest::isSha256(r.sha256))
        return std::nullopt;
    r.copyPath.assign(copy->begin(), copy->end());
    r.size = std::stoull(digits);
    return r;
}

// Written before the log is deleted; a kill meanwhile leaves it, and the
// next run finds the log's whole copy through it.
bool writeRecord(const Log& log) {
    std::string text = recordText(log);
    win32::File file(CreateFileW(log.recordPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file &&
           WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// ------------------------------------------------------------ the copy

// Where a log's copy goes: its own name in the results folder, or in the
// folder of an earlier run's logs for one that an ended run left staged.
std::wstring copyTarget(Log& log, Collection& c) {
    if (!log.staged) {
        log.copy.name = log.name;
        return joined(c.longResults, log.name);
    }
    std::wstring folder = joined(c.longResults, kEarlierRunFolder);
    if (!c.earlierFolderMade) c.earlierFolderMade = CreateDirectoryW(folder.c_str(), nullptr) != 0;
    log.copy.name = joined(kEarlierRunFolder, log.name);
    return joined(folder, log.name);
}

// Copies what `source` reads into the results folder under the log's name,
// checked: true, or false with the reason in log.why. The copy is made
// under its final name, never over a file, and stays delete-pending until
// it is whole, flushed, has the log's bytes and times and (for a log that
// is to be deleted) its record is written: a run ended meanwhile leaves no
// part of it. Its close is checked too.
bool copyChecked(HANDLE source, Log& log, Collection& c, bool toDelete) {
    std::wstring target = copyTarget(log, c);
    // Ours: no attribute of the log's (a read-only copy could not be
    // removed), shared with no one until it is whole.
    win32::File copy(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!copy) {
        DWORD error = GetLastError();
        log.why = isTaken(error) ? "its name is taken in the results folder"
                  : !win32::isFolder(c.results)
                      ? "the results folder is gone"
                      : withError("no copy can be made in the results folder", error);
        return false;
    }
    // Until it is kept, the copy goes with the run's last handle of it,
    // even when the run is ended by force.
    if (!win32::markForDeletion(copy.get(), true)) {
        DWORD error = GetLastError();
        copy.reset();
        DeleteFileW(target.c_str());  // made a moment ago, shared with no one
        log.why = withError("the copy cannot be made delete-pending", error);
        return false;
    }
    auto fail = [&](std::string why) {
        copy.reset();  // delete-pending: it goes with its handle
        log.why = win32::exists(target)
                      ? why + "; its copy could not be removed: " + printable(target)
                      : why;
        return false;
    };

    if (!rewind(source)) return fail(withError("it cannot be read", GetLastError()));
    win32::Sha256 read(c.sha256.get());
    for (;;) {
        DWORD n = 0, written = 0;
        if (!ReadFile(source, c.buffer.data(), kBufferBytes, &n, nullptr))
            return fail(withError("it cannot be read", GetLastError()));
        if (n == 0) break;
        read.add(c.buffer.data(), n);
        if (!WriteFile(copy.get(), c.buffer.data(), n, &written, nullptr) || written != n)
            return fail("the copy was cut short");
    }
    log.copy.size = read.size();
    if (!read.finish(&log.copy.sha256)) return fail("it cannot be hashed");
    // The log's own times, after the last write.
    FILETIME created{}, accessed{}, modified{};
    if (!GetFileTime(source, &created, &accessed, &modified) ||
        !SetFileTime(copy.get(), &created, nullptr, &modified))
        return fail(withError("its times cannot be kept", GetLastError()));
    // On the drive before the log goes: a delayed write error shows here.
    if (!FlushFileBuffers(copy.get()))
        return fail(withError("the copy cannot be flushed", GetLastError()));
    uint64_t size = 0;
    std::string sha256;
    if (!win32::hashFile(copy.get(), c.sha256.get(), c.buffer, &size, &sha256) ||
        size != log.copy.size || sha256 != log.copy.sha256)
        return fail(size < log.copy.size ? "the copy was cut short"
                                         : "the copy differs from the log");
    log.copyPath = target;
    if (toDelete && !writeRecord(log))
        return fail(withError("no record of its copy can be written", GetLastError()));
    if (!win32::markForDeletion(copy.get(), false)) {
        DWORD error = GetLastError();
        if (toDelete) DeleteFileW(log.recordPath().c_str());
        return fail(withError("the copy cannot be kept", error));
    }
    if (!CloseHandle(copy.release())) {
        log.why = withError("the copy could not be closed", GetLastError()) +
                  "; it may not be whole: " + printable(target);
        if (toDelete) DeleteFileW(log.recordPath().c_str());
        return false;
    }
    return true;
}

// ------------------------------------------------------------ the stages

// The first stage: a handle that moves and deletes, sharing everything, so
// that no writer is refused while it is open; it does not follow a link.
// False with the outcome set when the log is not to be collected.
bool openMover(Log& log, win32::File* mover, Identity* moved, DWORD* attributes) {
    std::wstring listedPath = log.longPath(log.listed);
    *mover = patiently([&] {
        return openFile(listedPath, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                        FILE_FLAG_OPEN_REPARSE_POINT);
    });
    DWORD error = *mover ? 0 : GetLastError();
    if (!*mover && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
        log.outcome = Outcome::gone;
        return false;
    }
    // Refused, though everything is shared: another program holds the log
    // open sharing no deletion. It cannot be moved; it is copied as it
    // stands.
    if (!*mover && error != ERROR_SHARING_VIOLATION) {
        log.why = withError("it cannot be opened", error);
        return false;
    }
    if (!*mover) return true;
    if (!attributesOf(mover->get(), attributes) || !identify(mover->get(), log.volume, moved)) {
        log.why = withError("it cannot be examined", GetLastError());
        return false;
    }
    if (!isRegularAttributes(*attributes)) {
        log.why = "it is not a regular file";
        return false;
    }
    bool isIt = false;
    if (!isFileOfName(mover->get(), log, log.listed, &isIt)) {
        log.why = withError("it cannot be examined", GetLastError());
        return false;
    }
    if (!isIt) {
        log.why = "it is a link to another file";
        return false;
    }
    return true;
}

// The second stage: renamed into the staging folder, out of the way of the
// programs that write it by name.
bool stage(Log& log, HANDLE mover) {
    std::wstring staging = joined(kStagingFolder, stagingName(log.name));
    CreateDirectoryW(log.longPath(kStagingFolder).c_str(), nullptr);
    if (!win32::renameWithoutReplacing(mover, log.longPath(staging))) {
        DWORD error = GetLastError();
        log.why = isTaken(error)
                      ? "a file of its staging name " + printable(staging) + " is in its folder"
                  : win32::exists(log.longPath(kStagingFolder)) &&
                          !win32::isFolder(log.longPath(kStagingFolder))
                      ? "a file named like its staging folder " + printable(kStagingFolder) +
                            " is in its folder"
                      : withError("it cannot be renamed", error);
        return false;
    }
    log.now = staging;
    return true;
}

// The third stage: a handle that reads. Sharing no writing, it fails while
// another program has the log open to write, and keeps any from opening it
// so meanwhile; then the log is read as it stands, everything shared.
// Empty with log.why set when the log cannot be read.
win32::File openReader(Log& log, HANDLE mover, bool readOnly) {
    win32::File reader;
    DWORD error = 0, attributes = 0;
    if (mover && !readOnly) {
        reader = patiently([&] {
            return win32::File(
                ReOpenFile(mover, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, 0));
        });
        error = reader ? 0 : GetLastError();
        if (!reader && error != ERROR_SHARING_VIOLATION) {
            log.why = withError("it cannot be opened", error);
            return reader;
        }
        log.writtenToByAnother = !reader;
    }
    if (reader) return reader;
    // A snapshot, with everything shared: the log as it stands.
    reader = openFile(log.longPath(log.now), GENERIC_READ, kShareAll);
    error = reader ? 0 : GetLastError();
    if (!reader) {
        log.why = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
                      ? "held by another program"
                      : withError("it cannot be opened", error);
        return reader;
    }
    if (mover) return reader;
    auto refuse = [&](std::string why) {
        log.why = std::move(why);
        reader.reset();
        return std::move(reader);
    };
    if (!attributesOf(reader.get(), &attributes))
        return refuse(withError("it cannot be examined", GetLastError()));
    if (!isRegularAttributes(attributes)) return refuse("it is not a regular file");
    bool isIt = false;
    if (!isFileOfName(reader.get(), log, log.now, &isIt))
        return refuse(withError("it cannot be examined", GetLastError()));
    if (!isIt) return refuse("it is a link to another file");
    // Whether the program that holds it writes to it: an open that shares
    // no writing fails then.
    win32::File probe =
        openFile(log.longPath(log.now), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    log.writtenToByAnother = !probe && GetLastError() == ERROR_SHARING_VIOLATION;
    return reader;
}

// For a log that an ended run left staged with the record of its copy:
// whether that copy is whole where the record says, with the log's bytes.
// The record goes either way.
bool copiedByAnEndedRun(Log& log, HANDLE reader, Collection& c) {
    std::wstring recordPath = log.recordPath();
    auto record = readRecord(recordPath);
    if (!win32::exists(recordPath)) return false;
    DeleteFileW(recordPath.c_str());
    if (!record) return false;
    uint64_t size = 0, copySize = 0;
    std::string sha256, copySha256;
    win32::File copy = openFile(record->copyPath, GENERIC_READ, FILE_SHARE_READ);
    if (!copy || !win32::hashFile(copy.get(), c.sha256.get(), c.buffer, &copySize, &copySha256) ||
        !win32::hashFile(reader, c.sha256.get(), c.buffer, &size, &sha256))
        return false;
    if (size != record->size || sha256 != record->sha256 || copySize != size ||
        copySha256 != sha256)
        return false;
    log.copyPath = record->copyPath;
    return true;
}

// Collects one log, or says why it stays.
void collect(Log& log, Collection& c) {
    log.now = log.listed;
    win32::File mover;
    Identity moved;
    DWORD attributes = 0;
    if (!openMover(log, &mover, &moved, &attributes)) return;
    // Where the platform checks found that a behaviour does not hold: a
    // snapshot, as of a log another program holds, which stays.
    if (!c.leaveInPlace.empty()) mover.reset();
    // No program can write to a read-only log, so it needs no moving.
    bool readOnly = mover && (attributes & FILE_ATTRIBUTE_READONLY);
    if (mover && !readOnly && !log.staged && !stage(log, mover.get())) return;
    // A log that stays goes back to its own name where that is free.
    auto leave = [&](Outcome outcome, std::string why) {
        log.outcome = outcome;
        log.why = std::move(why);
        if (mover && log.now != log.name &&
            win32::renameWithoutReplacing(mover.get(), log.longPath(log.name)))
            log.now = log.name;
    };

    win32::File reader = openReader(log, mover ? mover.get() : nullptr, readOnly);
    if (!reader) return leave(Outcome::left, log.why);
    Identity read;
    if (!identify(reader.get(), log.volume, &read))
        return leave(Outcome::left, withError("it cannot be examined", GetLastError()));
    // The file that is read, and deleted through the same handle, is the
    // one that was moved.
    if (mover && !(read == moved)) return leave(Outcome::left, "another file took its place");

    bool toDelete = mover && !readOnly && !log.writtenToByAnother;
    if (log.staged && toDelete && copiedByAnEndedRun(log, reader.get(), c)) {
        if (!win32::deleteThrough(reader.get()))
            return leave(Outcome::left, withError("it could not be deleted", GetLastError()));
        log.outcome = Outcome::settled;
        return;
    }
    if (!copyChecked(reader.get(), log, c, toDelete)) return leave(Outcome::left, log.why);

    if (log.writtenToByAnother)
        return leave(Outcome::copiedAndLeft, "another program is writing to it");
    if (!c.leaveInPlace.empty()) return leave(Outcome::copiedAndLeft, c.leaveInPlace);
    if (readOnly) return leave(Outcome::copiedAndLeft, "it could not be deleted; it is read-only");
    if (!mover)
        return leave(Outcome::copiedAndLeft,
                     "it could not be deleted; another program may hold it");
    // The very file that was read and checked, through its own handle.
    bool deleted = win32::deleteThrough(reader.get());
    DWORD error = GetLastError();
    DeleteFileW(log.recordPath().c_str());
    if (!deleted) return leave(Outcome::copiedAndLeft, withError("it could not be deleted", error));
    log.outcome = Outcome::collected;
}

}  // namespace

bool matches(const std::wstring& name, const std::wstring& pattern) {
    size_t star = pattern.find(L'*');
    if (star == std::wstring::npos)
        return sameText(name.c_str(), name.size(), pattern.c_str(), pattern.size());
    size_t suffix = pattern.size() - star - 1;
    return name.size() >= star + suffix && sameText(name.c_str(), star, pattern.c_str(), star) &&
           sameText(name.c_str() + name.size() - suffix, suffix, pattern.c_str() + star + 1,
                    suffix);
}

std::wstring stagingName(const std::wstring& logName) { return logName + kStagingSuffix; }

std::optional<std::wstring> logNameOfStaged(const std::wstring& name) {
    std::wstring suffix = kStagingSuffix;
    if (name.size() <= suffix.size() || !endsWith(name, suffix)) return std::nullopt;
    return name.substr(0, name.size() - suffix.size());
}

std::wstring copiedRecordName(const std::wstring& logName) { return logName + kRecordSuffix; }

std::optional<std::wstring> logNameOfRecord(const std::wstring& name) {
    std::wstring suffix = kRecordSuffix;
    if (name.size() <= suffix.size() || !endsWith(name, suffix)) return std::nullopt;
    return name.substr(0, name.size() - suffix.size());
}

std::wstring partCopyName(const std::wstring& logName, unsigned attempt) {
    return logName + (attempt ? L"." + std::to_wstring(attempt) : L"") + kPartSuffix;
}

std::wstring longPathForm(const std::wstring& fullPath) {
    if (fullPath.rfind(L"\\\\?\\", 0) == 0) return fullPath;
    if (fullPath.rfind(L"\\\\.\\", 0) == 0) return L"\\\\?\\" + fullPath.substr(4);
    if (fullPath.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + fullPath.substr(2);
    return L"\\\\?\\" + fullPath;
}

namespace {

// The entries of a folder that the system's pattern finds and `keep`
// takes, in plain order of their names.
template <typename Keep>
std::vector<WIN32_FIND_DATAW> listed(const std::wstring& folder, const std::wstring& pattern,
                                     Keep keep) {
    std::vector<WIN32_FIND_DATAW> entries;
    WIN32_FIND_DATAW entry;
    // No short names: a pattern matches the names as they are shown.
    win32::Find find(FindFirstFileExW(joined(folder, pattern).c_str(), FindExInfoBasic, &entry,
                                      FindExSearchNameMatch, nullptr, 0));
    if (!find) return entries;
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L".." && keep(name)) entries.push_back(entry);
    } while (FindNextFileW(find.get(), &entry));
    std::sort(entries.begin(), entries.end(),
              [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
                  return std::wcscmp(a.cFileName, b.cFileName) < 0;
              });
    return entries;
}

}  // namespace

std::vector<WIN32_FIND_DATAW> entriesMatching(const std::wstring& folder,
                                              const std::wstring& pattern) {
    return listed(folder, pattern,
                  [&](const std::wstring& name) { return matches(name, pattern); });
}

bool isRegularFile(const WIN32_FIND_DATAW& entry) {
    return isRegularAttributes(entry.dwFileAttributes);
}

namespace {

// Removes what an earlier version of the collection, ended on its way,
// left in the results folder: its part copies and their folder.
void removeOldParts(const std::wstring& longResults) {
    std::wstring parts = joined(longResults, kPartFolder);
    for (const WIN32_FIND_DATAW& entry : entriesMatching(parts, std::wstring(L"*") + kPartSuffix))
        if (isRegularFile(entry)) DeleteFileW(joined(parts, entry.cFileName).c_str());
    RemoveDirectoryW(parts.c_str());
}

// The logs of one set: those an ended run left staged first (they are the
// older ones), then those in the folder. A folder named like a log is no
// log: it is passed by, named. Records of copies whose staged log is gone
// are removed.
std::vector<Log> listLogs(const std::wstring& folder, const std::wstring& pattern,
                          LogCollection& done) {
    std::vector<Log> logs;
    auto add = [&](const WIN32_FIND_DATAW& entry, bool inStaging) {
        Log log;
        log.folder = folder;
        log.staged = inStaging;
        log.listed = inStaging ? joined(kStagingFolder, entry.cFileName) : entry.cFileName;
        log.name = inStaging ? *logNameOfStaged(entry.cFileName) : entry.cFileName;
        log.now = log.listed;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            done.passedBy.push_back({log.shownPath(), "a folder, not a log: left untouched"});
            return;
        }
        if (!isRegularFile(entry)) log.why = "it is not a regular file";
        logs.push_back(std::move(log));
    };
    std::wstring staging = joined(folder, kStagingFolder);
    std::vector<std::wstring> records;
    for (const WIN32_FIND_DATAW& entry : listed(staging, L"*", [&](const std::wstring& name) {
             auto own = logNameOfStaged(name);
             auto recorded = logNameOfRecord(name);
             if (recorded && matches(*recorded, pattern)) records.push_back(*recorded);
             return own && matches(*own, pattern);
         }))
        add(entry, true);
    for (const std::wstring& name : records) {
        bool staged = std::any_of(logs.begin(), logs.end(), [&](const Log& log) {
            return sameText(log.name.c_str(), log.name.size(), name.c_str(), name.size());
        });
        if (!staged)
            DeleteFileW(
                longPathForm(joined(win32::fullPath(staging), copiedRecordName(name))).c_str());
    }
    for (const WIN32_FIND_DATAW& entry : entriesMatching(folder, pattern)) add(entry, false);
    return logs;
}

}  // namespace

bool moveLogs(const wchar_t* appDataPath, const wchar_t* resultsPath, LogCollection* collection) {
    wprintf(L"Collecting Sync Logs \n");
    std::fflush(stdout);
    LogCollection local;
    LogCollection& done = collection ? *collection : local;
    Collection c;
    c.results = resultsPath;
    c.longResults = longPathForm(c.results);
    bool allCollected = true;
    c.sha256 = win32::openSha256();
    if (!c.sha256) {
        done.notCollected = "SHA-256 is not available";
        return false;
    }
    // Before any log is touched: what the collection relies on, tried on
    // the logs' volume (in their staging folder) and on the results'.
    c.leaveInPlace = checkCollectionPlatform(appDataPath, resultsPath, &done.platform);
    removeOldParts(c.longResults);
    size_t found = 0;
    bool stopped = false;
    for (const LogSource& source : kLogSources) {
        std::wstring folder = std::wstring(appDataPath) + L"\\" + source.folder;
        // Only what exists now is collected: a log that appears later
        // stays.
        std::vector<Log> logs = listLogs(folder, source.pattern, done);
        std::wstring full = win32::fullPath(folder);
        // An empty one (left by a deleted log that another program held)
        // goes too.
        std::wstring stagingFolder = joined(longPathForm(full), kStagingFolder);
        if (logs.empty()) {
            RemoveDirectoryW(stagingFolder.c_str());
            continue;
        }
        found += logs.size();
        win32::File folderHandle =
            openFile(full, FILE_READ_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
        std::wstring finalFolder = folderHandle ? finalPath(folderHandle.get()) : L"";
        BY_HANDLE_FILE_INFORMATION folderInfo{};
        if (folderHandle) GetFileInformationByHandle(folderHandle.get(), &folderInfo);
        for (Log& log : logs) {
            log.longFolder = longPathForm(full);
            log.finalFolder = finalFolder;
            log.volume = folderInfo.dwVolumeSerialNumber;
            // A stop asked for: the logs not yet begun stay where they are.
            if (done.stopAsked && done.stopAsked()) {
                stopped = true;
                break;
            }
            if (log.why.empty()) collect(log, c);
            const ResultFile* copied = nullptr;
            const LeftLog* left = nullptr;
            switch (log.outcome) {
            case Outcome::gone: break;
            case Outcome::settled:
                done.passedBy.push_back(
                    {log.shownPath(), "collected by an ended run, whole in " +
                                          printable(shownForm(log.copyPath)) +
                                          "; deleted here instead of collected again"});
                break;
            case Outcome::collected:
                done.collected.push_back(log.copy);
                copied = &done.collected.back();
                break;
            case Outcome::copiedAndLeft:
                done.collected.push_back(log.copy);
                done.left.push_back({log.shownPath(), "copied; left in place: " + log.why});
                copied = &done.collected.back();
                left = &done.left.back();
                break;
            case Outcome::left:
                allCollected = false;
                done.left.push_back({log.shownPath(), log.why});
                left = &done.left.back();
                break;
            }
            if (done.onLog && (copied || left)) done.onLog(copied, left);
        }
        // Gone once empty; a log that could not go back keeps it.
        RemoveDirectoryW(stagingFolder.c_str());
        if (stopped) return false;
    }
    if (found == 0) {
        done.noneFound = true;
        done.searched = joined(appDataPath, L"Logs");
        return false;
    }
    return allCollected;
}
