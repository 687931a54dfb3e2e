// Log collection. Each log is first renamed into a staging folder of ours
// inside its folder, out of the way of the programs that write it by name;
// then it is copied through a handle of ours into the results folder,
// under a name of ours, checked byte for byte, renamed to its own name
// there without replacing anything, and only then deleted through the
// handle that read it. A log that another program still writes to is
// copied as it stands and stays where it was. A few logs are under way at
// once, so that their copies' flushes are in flight together; each is
// deleted only once its own copy's flush has returned.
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
#include <deque>
#include <map>
#include <memory>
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
// The name of a set's records between their logs: no log's record. The
// first lane's is this name, each other's this name and its number.
const wchar_t kIdleRecordName[] = L".dorvex-record";

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How long another program's handle may keep a log from us: a program that
// opens its log for each record closes it again within milliseconds.
constexpr DWORD kPatienceMs = 200;
constexpr DWORD kBufferBytes = 1 << 16;
// How often the collection asks whether a stop was asked for: about a
// tenth of a second of small logs, or after each large one.
constexpr size_t kStopPollLogs = 32;
constexpr uint64_t kStopPollBytes = 1 << 20;
// How many logs are under way at once: each copy's flush goes to a thread
// of the pool while the next logs are copied, and the file system commits
// the flushes that come together at once. A log is deleted only once its
// own copy's flush has returned.
constexpr size_t kLanes = 8;

std::wstring idleRecordName(size_t lane) {
    return lane ? kIdleRecordName + (L"." + std::to_wstring(lane)) : kIdleRecordName;
}

bool isIdleRecordName(const std::wstring& name) {
    for (size_t lane = 0; lane < kLanes; ++lane)
        if (name == idleRecordName(lane)) return true;
    return false;
}

std::string withError(const char* what, DWORD error) {
    return std::string(what) + " (" + win32::errorText(error) + ")";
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

// A set's folder, as all its logs share it.
struct Folder {
    std::wstring shown;  // as given, for the console
    std::wstring path;  // its long form, for the platform's calls
    std::wstring final;  // as the file system names it
    DWORD volume = 0;  // the serial number of its volume
    bool stagingMade = false;  // its staging folder is there, made or found
    win32::Inside staging;  // once it is made or found as a folder of its own
    // The record of a copy, one for each lane, made once in the staging
    // folder and named for each log of its lane in turn: a file made and
    // removed for each log cost about a millisecond a log under Wine. It
    // names the folder of the copies, the same for all the set's logs of
    // one kind, so it is written again only when that changes.
    struct Record {
        win32::File file;
        std::string text;  // what it holds; empty: unknown
        std::wstring named;  // the log whose record it is named as; empty: idle
    };
    Record records[kLanes];
    // The deletion that also takes the name at once was refused for a log
    // of this folder (Wine, or a file system without it): the volume's
    // answer, not asked again for each log.
    bool posixDeleteRefused = false;

    std::wstring longPath(const std::wstring& name) const { return joined(path, name); }
};

// Where a log is: what its listing found.
struct Place {
    Folder& folder;
    std::wstring name;  // its own name
    std::wstring listed;  // where it was listed, below its folder
    bool staged = false;  // listed in the staging folder: a run ended on its way

    std::wstring recordPath() const {
        return folder.longPath(joined(kStagingFolder, copiedRecordName(name)));
    }
};

enum class Outcome {
    collected,  // copied, checked and deleted
    left,  // not collected: it stays where it is
    copiedAndLeft,  // copied and checked, and it stays where it is as well
    settled,  // staged by an ended run whose copy is whole: deleted here
    gone,  // no longer there when its turn came: not ours to report
};

// What came of a log.
struct Result {
    Outcome outcome = Outcome::left;
    std::string why;
    ResultFile copy;  // its name below the results folder, its size and digest
    std::wstring copyPath;  // the copy's full path, once it is kept
    std::wstring begunCopyRemoved;  // an ended run's empty copy of it, removed
    std::vector<LeftLog> passedBy;  // what its turn found and did not follow
    bool copyTold = false;  // its copy was told to the run's account already
};

// A log on its way through the stages.
struct Log {
    const Place& place;
    std::wstring now;  // where it is, below its folder
    size_t lane = 0;  // its lane: its record and its copy's flush
    win32::File mover;  // moves and deletes it; none while another program refuses one
    win32::File reader;  // reads and deletes it
    bool recorded = false;  // its lane's record names it
    win32::File copy;  // its copy, delete-pending, while it is flushed
    std::wstring copyTarget;  // the copy's full path
    std::string stays;  // why it stays once copied; empty: it is deleted then
    Result result;

    std::wstring path() const { return place.folder.longPath(now); }
};

// One lane's flush of a copy on a thread of the system's pool, so that
// the flushes of several copies are in flight together. Where no work can
// be made for the pool, the copy is flushed when its result is asked for.
class FlushLane {
public:
    FlushLane() : work_(CreateThreadpoolWork(&FlushLane::run, this, nullptr)) {}
    FlushLane(const FlushLane&) = delete;
    FlushLane& operator=(const FlushLane&) = delete;
    ~FlushLane() {
        if (!work_) return;
        WaitForThreadpoolWorkCallbacks(work_, FALSE);
        CloseThreadpoolWork(work_);
    }

    void start(HANDLE file) {
        file_ = file;
        if (work_) SubmitThreadpoolWork(work_);
    }
    // Whether the copy is on the drive, once its flush returned; false with
    // the flush's error set.
    bool flushed() {
        if (work_)
            WaitForThreadpoolWorkCallbacks(work_, FALSE);
        else
            flush();
        SetLastError(error_);
        return ok_;
    }

private:
    static void CALLBACK run(PTP_CALLBACK_INSTANCE, void* self, PTP_WORK) {
        static_cast<FlushLane*>(self)->flush();
    }
    void flush() {
        ok_ = FlushFileBuffers(file_) != 0;
        error_ = ok_ ? ERROR_SUCCESS : GetLastError();
    }

    PTP_WORK work_;
    HANDLE file_ = nullptr;
    bool ok_ = false;
    DWORD error_ = ERROR_SUCCESS;
};

// What every log shares: the results folder, the hash and a buffer.
struct Collection {
    LogCollection* done = nullptr;  // the collection's account
    std::wstring results, longResults;
    win32::Inside resultsIn;  // the results folder, for the folders of ours in it
    // The folder of an earlier run's logs, once it is made or found as a
    // folder of its own; why it is not ours, once it was found so.
    std::optional<win32::Inside> earlierFolder;
    std::string earlierFolderRefused;
    // The accounts of the runs whose records name a results folder, read
    // once each: by the folder's final path; none for a folder without one.
    std::map<std::wstring, std::optional<manifest::Parsed>> accounts;
    std::string leaveInPlace;  // why every log is copied and left: a platform check failed
    win32::Algorithm sha256;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kBufferBytes);
    FlushLane lanes[kLanes];  // last: no flush of a copy outlives the rest
};

// Not collected, as the stage found it: false, for a stage to return.
bool stop(Log& log, std::string why) {
    log.result.why = std::move(why);
    return false;
}

// A log that stays goes back to its own name where that is free.
void leave(Log& log, Outcome outcome, std::string why) {
    log.result.outcome = outcome;
    log.result.why = std::move(why);
    if (log.mover && log.now != log.place.name &&
        win32::renameWithoutReplacing(log.mover.get(), log.place.folder.longPath(log.place.name)))
        log.now = log.place.name;
}

// A handle opened by a name is that name's own file, not one a link points
// to: Wine lists a link of the host as a plain file and opens its target,
// and on both systems the file system then names the target instead.
// False with the error in *error when the file system does not name it
// (Wine names no file whose path is MAX_PATH units or longer).
bool isFileOfName(HANDLE file, const Folder& folder, const std::wstring& name, bool* isIt) {
    std::wstring path = finalPath(file);
    if (path.empty() || folder.final.empty()) return false;
    std::wstring expected = joined(folder.final, name);
    *isIt = win32::sameText(path, expected);
    return true;
}

bool isRegularAttributes(DWORD attributes) {
    return !(attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

// Why a file opened by the log's name is not the log itself, or "" with
// its attributes in *attributes.
std::string notTheLog(const Log& log, HANDLE file, DWORD* attributes) {
    if (!attributesOf(file, attributes)) return withError("it cannot be examined", GetLastError());
    if (!isRegularAttributes(*attributes)) return "it is not a regular file";
    bool isIt = false;
    if (!isFileOfName(file, log.place.folder, log.now, &isIt))
        return withError("it cannot be examined", GetLastError());
    return isIt ? "" : "it is a link to another file";
}

// ------------------------------------------------------------ the record of a copy

// A path of the long form as a user writes it.
std::wstring shownForm(const std::wstring& longPath) {
    if (longPath.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + longPath.substr(8);
    if (longPath.rfind(L"\\\\?\\", 0) == 0) return longPath.substr(4);
    return longPath;
}

// The full path of the copies' folder with its last backslash, escaped,
// and a line end: where a staged log's copy goes, under the log's name.
std::string recordText(const std::wstring& copyFolder) {
    return manifest::escapedName(copyFolder, manifest::NameKind::path) + "\n";
}

// The full path of the copy of the log `name` that a record names: the
// folder it names with the log's name, or, as earlier versions wrote it,
// the copy's own path (on the first line: their size and digest lines are
// not read, as the copy is compared with the log itself).
std::optional<std::wstring> readRecord(HANDLE file, const std::wstring& name) {
    std::string text;
    if (!win32::readWhole(file, 4095, &text)) return std::nullopt;
    size_t end = text.find('\n');
    if (end == 0 || end == std::string::npos || text.back() != '\n') return std::nullopt;
    auto copy =
        manifest::unescapedName(std::string_view(text).substr(0, end), manifest::NameKind::path);
    if (!copy || copy->empty()) return std::nullopt;
    std::wstring named(copy->begin(), copy->end());
    return named.back() == L'\\' ? named + name : named;
}

// Written before the copy is made, and kept until the log is deleted: a
// run ended meanwhile leaves it, and the next run finds through it what
// came of the copy (whole, gone, or only begun). The record of the log's
// lane, named for the log. False with the error set.
bool writeRecord(Log& log, const std::wstring& copyFolder) {
    Folder::Record& record = log.place.folder.records[log.lane];
    Folder& folder = log.place.folder;
    const std::wstring idle = idleRecordName(log.lane);
    // Made new, never opened: a file of its name (a link included) left
    // there goes first, when it is the staging folder's own.
    auto makeRecord = [&] {
        record.file = win32::File(CreateFileW(folder.longPath(joined(kStagingFolder, idle)).c_str(),
                                              GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    if (!record.file) makeRecord();
    if (!record.file && isTaken(GetLastError()) && win32::deleteInside(folder.staging, idle))
        makeRecord();
    // Its name held by what is not the staging folder's own (a link): the
    // copy goes without a record (see below).
    if (!record.file) return GetLastError() == win32::kNotOwnEntry;
    std::string text = recordText(copyFolder);
    if (text != record.text) {
        record.text.clear();
        OVERLAPPED start{};  // written from its start, then cut where the text ends
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(text.size());
        if (!win32::writeAll(record.file.get(), text.data(), static_cast<DWORD>(text.size()),
                             &start) ||
            !SetFileInformationByHandle(record.file.get(), FileEndOfFileInfo, &end, sizeof end))
            return false;
        record.text = std::move(text);
    }
    // Named for this log: from its idle name, or from the name of the lane's
    // last log, deleted since (a record whose staged log is gone claims
    // nothing, and the next run's listing removes one left so).
    // Another lane's record still named for a log of this name (an ended
    // run's staged one, deleted before this one was begun) goes idle.
    for (size_t other = 0; other < kLanes; ++other) {
        Folder::Record& o = folder.records[other];
        if (other == log.lane || !o.file || !win32::sameText(o.named, log.place.name)) continue;
        if (win32::renameWithoutReplacing(
                o.file.get(), folder.longPath(joined(kStagingFolder, idleRecordName(other)))))
            o.named.clear();
    }
    std::wstring named = log.place.recordPath();
    log.recorded = win32::renameWithoutReplacing(record.file.get(), named);
    // One of the same name left by an ended run is no record of this copy.
    if (!log.recorded && isTaken(GetLastError()) &&
        win32::deleteInside(folder.staging, copiedRecordName(log.place.name)))
        log.recorded = win32::renameWithoutReplacing(record.file.get(), named);
    // Its name held by what is not the staging folder's own (a link): the
    // copy goes without a record. A run ended before the log's deletion
    // then leaves the log staged and its copy kept, and the next run finds
    // the copy's name taken: the log stays, copied twice at worst.
    if (!log.recorded && GetLastError() == win32::kNotOwnEntry) return true;
    if (log.recorded) record.named = log.place.name;
    return log.recorded;
}

// Once the log is gone, or its copy is not kept, the record names no log
// again.
void dropRecord(Log& log) {
    if (!log.recorded) return;
    Folder::Record& record = log.place.folder.records[log.lane];
    if (win32::renameWithoutReplacing(
            record.file.get(),
            log.place.folder.longPath(joined(kStagingFolder, idleRecordName(log.lane)))))
        record.named.clear();
    log.recorded = false;
}

// ------------------------------------------------------------ the stages

// The first stage: a handle that moves and deletes, sharing everything, so
// that no writer is refused while it is open; it does not follow a link.
// False with the outcome set when the log is not to be collected.
bool openMover(Log& log) {
    log.mover = patiently([&] {
        return openFile(log.path(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                        FILE_FLAG_OPEN_REPARSE_POINT);
    });
    DWORD error = log.mover ? 0 : GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        log.result.outcome = Outcome::gone;
        return false;
    }
    // Refused, though everything is shared: another program holds the log
    // open sharing no deletion. It cannot be moved; it is copied as it
    // stands.
    if (error == ERROR_SHARING_VIOLATION) {
        log.stays = "it could not be deleted; another program may hold it";
        return true;
    }
    if (error) return stop(log, withError("it cannot be opened", error));
    DWORD attributes = 0;
    std::string why = notTheLog(log, log.mover.get(), &attributes);
    if (!why.empty()) return stop(log, why);
    // No program can write to a read-only log, so it needs no moving.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        log.stays = "it could not be deleted; it is read-only";
    return true;
}

// The second stage: renamed into the staging folder, out of the way of the
// programs that write it by name. The folder is made for the first log of
// a set, and again when it went meanwhile.
bool stage(Log& log) {
    Folder& folder = log.place.folder;
    std::wstring staging = joined(kStagingFolder, stagingName(log.place.name));
    bool renamed = folder.stagingMade &&
                   win32::renameWithoutReplacing(log.mover.get(), folder.longPath(staging));
    if (!renamed) {
        // Into a folder of its own only: through a link, the log would
        // leave the folders of the run.
        CreateDirectoryW(folder.longPath(kStagingFolder).c_str(), nullptr);
        std::wstring stagingFolder = folder.longPath(kStagingFolder);
        auto own = win32::folderInside({folder.path, folder.final}, kStagingFolder);
        DWORD error = GetLastError();
        if (!own && win32::exists(stagingFolder) && !win32::isFolder(stagingFolder))
            return stop(log, "a file named like its staging folder " + printable(kStagingFolder) +
                                 " is in its folder");
        if (!own)
            return stop(log, error == win32::kNotOwnEntry
                                 ? "its staging folder " + printable(kStagingFolder) +
                                       " is a link, not a folder of ours"
                                 : withError("its staging folder cannot be examined", error));
        folder.staging = *own;
        renamed = win32::renameWithoutReplacing(log.mover.get(), folder.longPath(staging));
        folder.stagingMade = renamed;
    }
    if (!renamed) {
        DWORD error = GetLastError();
        std::wstring stagingFolder = folder.longPath(kStagingFolder);
        return stop(log, isTaken(error) ? "a file of its staging name " + printable(staging) +
                                              " is in its folder"
                         : win32::exists(stagingFolder) && !win32::isFolder(stagingFolder)
                             ? "a file named like its staging folder " + printable(kStagingFolder) +
                                   " is in its folder"
                             : withError("it cannot be renamed", error));
    }
    log.now = staging;
    return true;
}

// A reader of the log as it stands, everything shared: for a log that
// stays. One opened by its name is checked to be the file that was moved,
// or, without a mover, to be the log itself; and whether the program that
// holds it writes to it (an open that shares no writing fails then).
bool openSnapshot(Log& log) {
    log.reader = openFile(log.path(), GENERIC_READ, kShareAll);
    DWORD error = log.reader ? 0 : GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return stop(log, "held by another program");
    if (error) return stop(log, withError("it cannot be opened", error));
    Identity moved, read;
    if (log.mover) {
        if (!identify(log.mover.get(), log.place.folder.volume, &moved) ||
            !identify(log.reader.get(), log.place.folder.volume, &read))
            return stop(log, withError("it cannot be examined", GetLastError()));
        return read == moved || stop(log, "another file took its place");
    }
    DWORD attributes = 0;
    std::string why = notTheLog(log, log.reader.get(), &attributes);
    if (!why.empty()) return stop(log, why);
    win32::File probe = openFile(log.path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    if (!probe && GetLastError() == ERROR_SHARING_VIOLATION)
        log.stays = "another program is writing to it";
    return true;
}

// The third stage: a handle that reads, reopened from the mover, so the
// very file that was moved. Sharing no writing, it fails while another
// program has the log open to write, and keeps any from opening it so
// meanwhile; then the log is read as it stands.
bool openReader(Log& log) {
    if (!log.mover || !log.stays.empty()) return openSnapshot(log);
    log.reader = patiently([&] {
        return win32::File(ReOpenFile(log.mover.get(), GENERIC_READ | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, 0));
    });
    DWORD error = log.reader ? 0 : GetLastError();
    if (!error) return true;
    if (error != ERROR_SHARING_VIOLATION) return stop(log, withError("it cannot be opened", error));
    log.stays = "another program is writing to it";
    return openSnapshot(log);
}

// The largest account of a run that is read: a manifest of many
// thousands of logs.
constexpr size_t kAccountLimit = 64u << 20;

// The account that a run left in its results folder: its manifest, else
// its journal; read once for each folder. None when the folder holds
// neither as a regular file of its own.
const manifest::Parsed* accountIn(Collection& c, const win32::Inside& results) {
    auto at = c.accounts.find(results.final);
    if (at == c.accounts.end()) {
        std::optional<manifest::Parsed> parsed;
        for (const wchar_t* name : {manifest::kFileNameW, manifest::kJournalFileNameW}) {
            win32::File file =
                win32::openInside(results, name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
            std::string text;
            if (!file || !win32::readWhole(file.get(), kAccountLimit, &text)) continue;
            parsed =
                name == manifest::kFileNameW ? manifest::parse(text) : manifest::parseJournal(text);
            if (parsed) break;
        }
        at = c.accounts.emplace(results.final, std::move(parsed)).first;
    }
    return at->second ? &*at->second : nullptr;
}

bool lists(const manifest::Parsed& account, const std::wstring& name, uint64_t size,
           const std::string& sha256) {
    const std::string listed = manifest::escapedName(name);
    return std::any_of(account.files.begin(), account.files.end(), [&](const auto& f) {
        return f.name == listed && f.sized && f.size == size && f.sha256 == sha256;
    });
}

// For a log that an ended run left staged with the record of its copy:
// whether that copy is whole where the record says, with the log's bytes,
// and the account of that run in that results folder lists it so. The
// record is a claim of a file in a folder that other programs can write
// to: without the account it proves nothing, and the log is collected. An
// empty copy (the one that run had only begun, made in the moment before
// it was delete-pending) is removed only beside that run's account. The
// record goes either way, when it is the staging folder's own.
bool copiedByAnEndedRun(Log& log, Collection& c) {
    Folder& folder = log.place.folder;
    const std::wstring recordName = copiedRecordName(log.place.name);
    const std::wstring recordShown = shownForm(log.place.recordPath());
    win32::File record =
        win32::openInside(folder.staging, recordName, GENERIC_READ | DELETE, FILE_SHARE_READ);
    if (!record) {
        if (GetLastError() == win32::kNotOwnEntry)
            log.result.passedBy.push_back(
                {recordShown, "not a record of ours (a link, or no regular file): left untouched"});
        return false;
    }
    auto copyPath = readRecord(record.get(), log.place.name);
    win32::deleteThrough(record.get());
    record.reset();
    if (!copyPath) return false;
    const std::wstring copies = win32::folderOf(*copyPath);
    const std::wstring copyName = win32::fileNameOf(*copyPath);
    // Its copy, in a results folder or in the folder of an earlier run's
    // logs there, as each run makes it.
    const bool earlier = win32::sameText(win32::fileNameOf(copies), kEarlierRunFolder);
    win32::Inside results = win32::inside(earlier ? win32::folderOf(copies) : copies);
    std::optional<win32::Inside> in = results;
    if (earlier) in = win32::folderInside(results, kEarlierRunFolder);
    const manifest::Parsed* account = results && in && win32::sameText(copyName, log.place.name)
                                          ? accountIn(c, results)
                                          : nullptr;
    if (!account) {
        log.result.passedBy.push_back(
            {recordShown, "it names " + printable(shownForm(*copyPath)) +
                              " as the log's copy, but no account of a Dorvex run there lists "
                              "it: the log is collected here"});
        return false;
    }
    uint64_t size = 0, copySize = 0;
    std::string sha256, copySha256;
    win32::File copy = win32::openInside(*in, copyName, GENERIC_READ | DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_DELETE);
    if (!copy || !win32::hashFile(copy.get(), c.sha256.get(), c.buffer, &copySize, &copySha256) ||
        !win32::hashFile(log.reader.get(), c.sha256.get(), c.buffer, &size, &sha256))
        return false;
    const std::wstring listed = earlier ? joined(kEarlierRunFolder, copyName) : copyName;
    if (copySize == size && copySha256 == sha256 && lists(*account, listed, size, sha256)) {
        log.result.copyPath = *copyPath;
        return true;
    }
    if (copySize == 0 && win32::deleteThrough(copy.get())) log.result.begunCopyRemoved = *copyPath;
    return false;
}

// ------------------------------------------------------------ the copy

// Where a log's copy goes: its own name in the results folder, or in the
// folder of an earlier run's logs for one that an ended run left staged.
// Empty when that folder is not a folder of ours (a link, or a file): the
// log stays staged, and the folder is named.
std::wstring copyTarget(Log& log, Collection& c) {
    const std::wstring& name = log.place.name;
    if (!log.place.staged) {
        log.result.copy.name = name;
        return joined(c.longResults, name);
    }
    std::wstring folder = joined(c.longResults, kEarlierRunFolder);
    if (!c.earlierFolder && c.earlierFolderRefused.empty()) {
        CreateDirectoryW(folder.c_str(), nullptr);
        c.earlierFolder = win32::folderInside(c.resultsIn, kEarlierRunFolder);
        if (!c.earlierFolder && GetLastError() == win32::kNotOwnEntry)
            c.earlierFolderRefused = "the folder " + printable(kEarlierRunFolder) +
                                     " in the results folder is not a folder of ours (a link, "
                                     "or a file)";
    }
    if (!c.earlierFolderRefused.empty()) return L"";
    log.result.copy.name = joined(kEarlierRunFolder, name);
    return joined(folder, name);
}

// The copy, made under its final name, never over a file. Ours: no
// attribute of the log's (a read-only copy could not be removed), shared
// with no one until it is whole, and until it is kept it goes with the
// run's last handle of it, even when the run is ended by force. Empty with
// the reason in *why.
win32::File makeCopy(const std::wstring& target, Collection& c, std::string* why) {
    win32::File copy(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!copy) {
        DWORD error = GetLastError();
        *why = isTaken(error) ? "its name is taken in the results folder"
               : !win32::isFolder(c.results)
                   ? "the results folder is gone"
                   : withError("no copy can be made in the results folder", error);
        return copy;
    }
    if (!win32::markForDeletion(copy.get(), true)) {
        *why = withError("the copy cannot be made delete-pending", GetLastError());
        copy.reset();
        // Made a moment ago; by the time it is closed another program may
        // have put a link in its place, which is not ours to remove.
        win32::deleteInside(win32::inside(win32::folderOf(target)), win32::fileNameOf(target));
    }
    return copy;
}

// Copies what `source` reads from its start into `copy` while hashing it,
// with the log's own times: "" then, else why not. Its flush comes next.
std::string copyInto(HANDLE source, HANDLE copy, ResultFile* made, Collection& c) {
    win32::Sha256 read(c.sha256.get());
    for (;;) {
        DWORD n = 0, written = 0;
        if (!ReadFile(source, c.buffer.data(), kBufferBytes, &n, nullptr))
            return withError("it cannot be read", GetLastError());
        if (n == 0) break;
        read.add(c.buffer.data(), n);
        // A short write (a full drive, under Wine) goes on with the rest,
        // so that the write that fails names its error.
        for (DWORD done = 0; done < n; done += written) {
            if (!WriteFile(copy, c.buffer.data() + done, n - done, &written, nullptr))
                return withError("the copy was cut short", GetLastError());
            if (written == 0) return withError("the copy was cut short", ERROR_SUCCESS);
        }
    }
    made->size = read.size();
    if (!read.finish(&made->sha256)) return "it cannot be hashed";
    // The log's own times, after the last write.
    FILETIME created{}, accessed{}, modified{};
    if (!GetFileTime(source, &created, &accessed, &modified) ||
        !SetFileTime(copy, &created, nullptr, &modified))
        return withError("its times cannot be kept", GetLastError());
    return "";
}

// Once the copy's flush returned: "" when it is on the drive (a delayed
// write error shows in the flush) and, hashed back, has the log's bytes;
// else why not.
std::string verifyCopy(HANDLE copy, const ResultFile& made, FlushLane& lane, Collection& c) {
    if (!lane.flushed()) return withError("the copy cannot be flushed", GetLastError());
    uint64_t size = 0;
    std::string sha256;
    if (!win32::hashFile(copy, c.sha256.get(), c.buffer, &size, &sha256) || size != made.size ||
        sha256 != made.sha256)
        return size < made.size ? "the copy was cut short" : "the copy differs from the log";
    return "";
}

// A copy that is not kept goes with its handle (it is delete-pending),
// and the record names the log no more: why, and where it lies still if
// it could not be removed.
std::string dropCopy(Log& log, const std::string& why) {
    log.copy.reset();
    dropRecord(log);
    return win32::exists(log.copyTarget)
               ? why + "; its copy could not be removed: " + printable(log.copyTarget)
               : why;
}

// The fourth stage, begun: the log copied into the results folder under
// its name, its flush started: "" then, else why not, and no part of the
// copy is left. For a log that is to be deleted the record of where its
// copy goes comes first: a run ended meanwhile leaves the record and no
// copy, a whole one, or an empty one (ended between the copy's making and
// its delete-pending mark, which no call makes at once), which the next
// run removes.
std::string beginCopy(Log& log, Collection& c) {
    log.copyTarget = copyTarget(log, c);
    const std::wstring& target = log.copyTarget;
    if (target.empty()) return c.earlierFolderRefused;
    if (log.stays.empty() &&
        !writeRecord(log, target.substr(0, target.size() - log.place.name.size())))
        return withError("no record of its copy can be written", GetLastError());
    std::string why;
    log.copy = makeCopy(target, c, &why);
    if (!log.copy) {
        dropRecord(log);
        return why;
    }
    why = copyInto(log.reader.get(), log.copy.get(), &log.result.copy, c);
    if (!why.empty()) return dropCopy(log, why);
    c.lanes[log.lane].start(log.copy.get());
    return "";
}

// The fourth stage, ended once the copy's flush returned: the copy
// checked, and kept: "" then, else why not, and no part of the copy is
// left. Its close is checked too.
std::string endCopy(Log& log, Collection& c) {
    std::string why = verifyCopy(log.copy.get(), log.result.copy, c.lanes[log.lane], c);
    if (why.empty()) log.result.copyPath = log.copyTarget;
    // In the run's account before it is kept: a run ended once it is kept
    // leaves a journal that lists it, and the record's claim holds.
    if (why.empty() && log.stays.empty() && c.done->onCopy) {
        c.done->onCopy(log.result.copy);
        log.result.copyTold = true;
    }
    if (why.empty() && !win32::markForDeletion(log.copy.get(), false))
        why = withError("the copy cannot be kept", GetLastError());
    if (!why.empty()) return dropCopy(log, why);
    if (!CloseHandle(log.copy.release())) {
        why = withError("the copy could not be closed", GetLastError());
        dropRecord(log);
        return why + "; it may not be whole: " + printable(log.copyTarget);
    }
    return "";
}

// Deletes a log through its handle, as its folder's volume allows: where
// it refused the deletion that takes the name at once, it is not asked
// again.
bool deleteLog(Log& log) {
    Folder& folder = log.place.folder;
    if (folder.posixDeleteRefused) return win32::markForDeletion(log.reader.get(), true);
    bool posix = false;
    bool deleted = win32::deleteThrough(log.reader.get(), &posix);
    if (deleted && !posix) folder.posixDeleteRefused = true;
    return deleted;
}

// The last stage: the very file that was read and checked deleted through
// its own handle; or left where it is, copied. A record that named it
// stays so until its lane's next log: it claims nothing once its staged
// log is gone.
void finish(Log& log) {
    if (!log.stays.empty()) return leave(log, Outcome::copiedAndLeft, log.stays);
    bool deleted = deleteLog(log);
    DWORD error = GetLastError();
    if (!deleted) {
        dropRecord(log);
        return leave(log, Outcome::copiedAndLeft, withError("it could not be deleted", error));
    }
    log.recorded = false;
    log.result.outcome = Outcome::collected;
}

// The stages of one log up to its copy's flush, in their order; each says
// why when it stops. True when its copy's flush is under way, to be ended
// by endStages; false when the log is done.
bool beginStages(Log& log, Collection& c) {
    if (!openMover(log)) return false;
    // Where the platform checks found that a behaviour does not hold: a
    // snapshot, as of a log another program holds, which stays.
    if (!c.leaveInPlace.empty()) {
        log.mover.reset();
        log.stays = c.leaveInPlace;
    }
    if (log.mover && log.stays.empty() && !log.place.staged && !stage(log)) return false;
    if (!openReader(log)) {
        leave(log, Outcome::left, log.result.why);
        return false;
    }
    if (log.place.staged && log.stays.empty()) {
        if (copiedByAnEndedRun(log, c)) {
            if (!win32::deleteThrough(log.reader.get()))
                leave(log, Outcome::left, withError("it could not be deleted", GetLastError()));
            else
                log.result.outcome = Outcome::settled;
            return false;
        }
        if (!rewind(log.reader.get())) {
            leave(log, Outcome::left, withError("it cannot be read", GetLastError()));
            return false;
        }
    }
    std::string why = beginCopy(log, c);
    if (!why.empty()) {
        leave(log, Outcome::left, why);
        return false;
    }
    return true;
}

// The stages of one log after its copy's flush returned.
void endStages(Log& log, Collection& c) {
    std::string why = endCopy(log, c);
    if (!why.empty()) return leave(log, Outcome::left, why);
    finish(log);
}

// Closes a log's handles, once its stages are done.
void letGo(Log& log) {
    log.copy.reset();
    log.reader.reset();
    log.mover.reset();
}

// A log under way: where it is listed, and its stages.
struct UnderWay {
    Place place;
    Log log;
    bool flushing = false;  // its copy's flush is under way

    UnderWay(Place p, size_t lane)
        : place(std::move(p)), log{place, place.listed, lane, {}, {}, false, {}, {}, {}, {}} {}
};

}  // namespace

bool matches(const std::wstring& name, const std::wstring& pattern) {
    size_t star = pattern.find(L'*');
    if (star == std::wstring::npos) return win32::sameText(name, pattern);
    size_t suffix = pattern.size() - star - 1;
    const std::wstring_view n(name), p(pattern);
    return n.size() >= star + suffix && win32::sameText(n.substr(0, star), p.substr(0, star)) &&
           win32::endsWithText(n, p.substr(star + 1));
}

std::wstring stagingName(const std::wstring& logName) { return logName + kStagingSuffix; }

std::optional<std::wstring> logNameOfStaged(const std::wstring& name) {
    std::wstring suffix = kStagingSuffix;
    if (name.size() <= suffix.size() || !win32::endsWithText(name, suffix)) return std::nullopt;
    return name.substr(0, name.size() - suffix.size());
}

std::wstring copiedRecordName(const std::wstring& logName) { return logName + kRecordSuffix; }

std::optional<std::wstring> logNameOfRecord(const std::wstring& name) {
    std::wstring suffix = kRecordSuffix;
    if (name.size() <= suffix.size() || !win32::endsWithText(name, suffix)) return std::nullopt;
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

// Calls `take` with each entry of a folder that the system's pattern finds,
// "." and ".." aside.
template <typename Take>
void eachEntry(const std::wstring& folder, const std::wstring& pattern, Take take) {
    WIN32_FIND_DATAW entry;
    // No short names: a pattern matches the names as they are shown.
    win32::Find find(FindFirstFileExW(joined(folder, pattern).c_str(), FindExInfoBasic, &entry,
                                      FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    do {
        if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0)
            take(entry);
    } while (FindNextFileW(find.get(), &entry));
}

// A log as the listing of its folder found it: no more than its turn needs.
struct Listed {
    std::wstring name;  // as listed: in the staging folder for a staged one
    DWORD attributes = 0;
    bool staged = false;
};

// The entries of a folder that the system's pattern finds and `keep` takes
// by their names, in plain order of their names, after those in *entries.
template <typename Keep>
void listInto(std::vector<Listed>* entries, const std::wstring& folder, const std::wstring& pattern,
              bool staged, Keep keep) {
    size_t first = entries->size();
    eachEntry(folder, pattern, [&](const WIN32_FIND_DATAW& entry) {
        std::wstring name = entry.cFileName;
        if (keep(name)) entries->push_back({std::move(name), entry.dwFileAttributes, staged});
    });
    std::sort(entries->begin() + static_cast<std::ptrdiff_t>(first), entries->end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
}

}  // namespace

std::vector<WIN32_FIND_DATAW> entriesMatching(const std::wstring& folder,
                                              const std::wstring& pattern) {
    std::vector<WIN32_FIND_DATAW> entries;
    eachEntry(folder, pattern, [&](const WIN32_FIND_DATAW& entry) {
        if (matches(entry.cFileName, pattern)) entries.push_back(entry);
    });
    std::sort(entries.begin(), entries.end(),
              [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
                  return std::wcscmp(a.cFileName, b.cFileName) < 0;
              });
    return entries;
}

bool isRegularFile(const WIN32_FIND_DATAW& entry) {
    return isRegularAttributes(entry.dwFileAttributes);
}

namespace {

// What an earlier version of the collection, ended on its way, left in the
// results folder under names of its parts: no account of a run of ours
// names them, so they are not ours to remove. Named, and left.
void nameOldParts(const std::wstring& results, LogCollection& done) {
    std::wstring parts = joined(results, kPartFolder);
    if (!win32::exists(longPathForm(parts))) return;
    const char* why =
        "named like a part copy of an earlier version of Dorvex, which no account "
        "of a run names: left untouched";
    for (const WIN32_FIND_DATAW& entry :
         entriesMatching(longPathForm(parts), std::wstring(L"*") + kPartSuffix))
        done.passedBy.push_back({joined(parts, entry.cFileName), why});
    for (const WIN32_FIND_DATAW& entry : entriesMatching(longPathForm(results), L"Dorvex-*.part"))
        if (std::wcsstr(entry.cFileName, L".zip."))
            done.passedBy.push_back({joined(results, entry.cFileName), why});
}

// Removes the records of copies whose staged log is gone, and the set's
// records between two logs, each when it is the staging folder's own;
// names what is not.
void removeLoneRecords(const win32::Inside& staging, const std::wstring& shownStaging,
                       const std::vector<std::wstring>& records,
                       const std::vector<std::wstring>& idleRecords,
                       const std::vector<Listed>& logs, LogCollection& done) {
    auto remove = [&](const std::wstring& name) {
        if (!win32::deleteInside(staging, name) && GetLastError() == win32::kNotOwnEntry)
            done.passedBy.push_back(
                {joined(shownStaging, name),
                 "not a record of ours (a link, or no regular file): left untouched"});
    };
    for (const std::wstring& name : records) {
        bool staged = std::any_of(logs.begin(), logs.end(), [&](const Listed& log) {
            if (log.attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
            auto own = logNameOfStaged(log.name);
            return win32::sameText(*own, name);
        });
        if (!staged) remove(copiedRecordName(name));
    }
    // The set's records, left by a run ended between two logs.
    for (const std::wstring& name : idleRecords) remove(name);
}

// The logs of one set: those an ended run left staged first (they are the
// older ones), then those in the folder. A folder named like a log is no
// log: it is passed by, named. Records of copies whose staged log is gone
// are removed.
// A staging folder that is not a folder of ours (a link, or a file) is
// not listed; its set's logs are not staged there (each says why), and a
// link of a folder is named.
std::vector<Listed> listLogs(const std::wstring& folder, const std::wstring& pattern, Folder& f,
                             LogCollection& done) {
    std::vector<Listed> logs;
    std::wstring staging = joined(folder, kStagingFolder);
    if (win32::exists(joined(f.path, kStagingFolder))) {
        auto own = win32::folderInside({f.path, f.final}, kStagingFolder);
        if (own)
            f.staging = *own;
        else if (GetLastError() == win32::kNotOwnEntry &&
                 win32::isFolder(joined(f.path, kStagingFolder)))
            done.passedBy.push_back(
                {staging, "not a folder of ours (a link): not used, and left untouched"});
    }
    if (f.staging) {
        std::vector<std::wstring> records;
        std::vector<std::wstring> idleRecords;
        listInto(&logs, staging, L"*", true, [&](const std::wstring& name) {
            if (isIdleRecordName(name)) idleRecords.push_back(name);
            auto own = logNameOfStaged(name);
            auto recorded = logNameOfRecord(name);
            if (recorded && matches(*recorded, pattern)) records.push_back(*recorded);
            return own && matches(*own, pattern);
        });
        removeLoneRecords(f.staging, staging, records, idleRecords, logs, done);
    }
    listInto(&logs, folder, pattern, false,
             [&](const std::wstring& name) { return matches(name, pattern); });
    auto isFolder = [](const Listed& log) { return log.attributes & FILE_ATTRIBUTE_DIRECTORY; };
    for (const Listed& log : logs)
        if (isFolder(log))
            done.passedBy.push_back(
                {joined(folder, log.staged ? joined(kStagingFolder, log.name) : log.name),
                 "a folder, not a log: left untouched"});
    logs.erase(std::remove_if(logs.begin(), logs.end(), isFolder), logs.end());
    return logs;
}

// A set's folder as its logs share it, once for all of them.
Folder openFolder(const std::wstring& shown) {
    Folder folder;
    folder.shown = shown;
    std::wstring full = win32::fullPath(shown);
    folder.path = longPathForm(full);
    win32::File handle =
        openFile(full, FILE_READ_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle) {
        folder.final = finalPath(handle.get());
        if (GetFileInformationByHandle(handle.get(), &info))
            folder.volume = info.dwVolumeSerialNumber;
    }
    return folder;
}

// The place of a listed log in its folder.
Place placeOf(Folder& folder, const Listed& listed) {
    if (!listed.staged) return {folder, listed.name, listed.name, false};
    return {folder, *logNameOfStaged(listed.name), joined(kStagingFolder, listed.name), true};
}

// Adds what came of one log to the collection's account and tells the
// run's journal; false when the log stays uncollected.
bool account(const Result& result, const std::wstring& shown, LogCollection& done) {
    const ResultFile* copied = nullptr;
    const LeftLog* left = nullptr;
    done.passedBy.insert(done.passedBy.end(), result.passedBy.begin(), result.passedBy.end());
    if (!result.begunCopyRemoved.empty())
        done.passedBy.push_back(
            {shownForm(result.begunCopyRemoved), "the empty copy of " + printable(shown) +
                                                     " that an ended run had only begun; removed"});
    switch (result.outcome) {
    case Outcome::gone: return true;
    case Outcome::settled:
        done.passedBy.push_back({shown, "collected by an ended run, whole in " +
                                            printable(shownForm(result.copyPath)) +
                                            "; deleted here instead of collected again"});
        return true;
    case Outcome::collected:
        done.collected.push_back(result.copy);
        copied = &done.collected.back();
        break;
    case Outcome::copiedAndLeft:
        done.collected.push_back(result.copy);
        done.left.push_back({shown, "copied; left in place: " + result.why});
        copied = &done.collected.back();
        left = &done.left.back();
        break;
    case Outcome::left:
        done.left.push_back({shown, result.why});
        left = &done.left.back();
        break;
    }
    if (result.copyTold) copied = nullptr;
    if (done.onLog && (copied || left)) done.onLog(copied, left);
    return result.outcome != Outcome::left;
}

// What the whole collection needs before the first log: the hash, the
// results folder, and the platform's checks. False when no log can be
// collected.
bool openCollection(const wchar_t* appDataPath, const wchar_t* resultsPath, Collection& c,
                    LogCollection& done) {
    c.done = &done;
    c.results = resultsPath;
    c.longResults = longPathForm(c.results);
    c.sha256 = win32::openSha256();
    if (!c.sha256) {
        done.notCollected = "SHA-256 is not available";
        return false;
    }
    // Before any log is touched: what the collection relies on, tried on
    // the logs' volume (in their staging folder) and on the results'.
    c.leaveInPlace = checkCollectionPlatform(appDataPath, resultsPath, &done.platform);
    c.resultsIn = win32::inside(c.longResults);
    nameOldParts(c.results, done);
    return true;
}

// How one set went.
struct SetDone {
    size_t found = 0;  // its logs, collected or not
    bool allCollected = true;
    bool stopped = false;  // a stop was asked for before its last log
};

// Collects the logs of one set, listed as they are now (a log that
// appears later stays), in their order.
SetDone collectSet(const std::wstring& shownFolder, const std::wstring& pattern, Collection& c,
                   LogCollection& done) {
    SetDone set;
    Folder folder = openFolder(shownFolder);
    std::vector<Listed> logs = listLogs(shownFolder, pattern, folder, done);
    set.found = logs.size();
    done.collected.reserve(done.collected.size() + logs.size());
    // Whether a stop was asked for, before the first log and then every
    // few logs or bytes: a wait on the host's events for every small log
    // cost more than its journal line.
    size_t logsSincePoll = kStopPollLogs;
    uint64_t bytesSincePoll = 0;
    // The logs under way, oldest first: each is told to the account in the
    // order of the listing, once its copy's flush returned and it is done.
    std::deque<std::unique_ptr<UnderWay>> underWay;
    size_t begun = 0;
    auto land = [&] {
        UnderWay& oldest = *underWay.front();
        Log& log = oldest.log;
        if (oldest.flushing) endStages(log, c);
        // Its handles closed first: a deleted log goes with its last one.
        letGo(log);
        if (!account(log.result, joined(shownFolder, log.now), done)) set.allCollected = false;
        underWay.pop_front();
    };
    for (const Listed& listed : logs) {
        if (logsSincePoll >= kStopPollLogs || bytesSincePoll >= kStopPollBytes) {
            logsSincePoll = 0, bytesSincePoll = 0;
            // A stop asked for: the logs not yet begun stay where they are.
            if (done.stopAsked && done.stopAsked()) {
                set.stopped = true;
                break;
            }
        }
        ++logsSincePoll;
        // Its lane is the one the oldest log under way leaves. A log of the
        // same name under way (an ended run's staged one) is done first: its
        // staging name and its record's name are this one's.
        Place place = placeOf(folder, listed);
        while (underWay.size() == kLanes ||
               std::any_of(underWay.begin(), underWay.end(), [&](const auto& other) {
                   return win32::sameText(other->place.name, place.name);
               }))
            land();
        underWay.push_back(std::make_unique<UnderWay>(place, begun++ % kLanes));
        UnderWay& next = *underWay.back();
        if (isRegularAttributes(listed.attributes))
            next.flushing = beginStages(next.log, c);
        else
            next.log.result.why = "it is not a regular file";
        // A log done at once lets go of it now: one left in place may be
        // written to again by its program.
        if (!next.flushing) letGo(next.log);
        bytesSincePoll += next.log.result.copy.size;
    }
    while (!underWay.empty()) land();
    if (done.onSetDone) done.onSetDone();
    for (Folder::Record& record : folder.records) {
        if (record.file) win32::markForDeletion(record.file.get(), true);
        record.file.reset();
    }
    // Gone once empty, also when no log was there (left by a deleted log
    // that another program held); a log that could not go back keeps it.
    if (folder.staging) win32::removeEmptyFolder(folder.staging);
    return set;
}

}  // namespace

bool moveLogs(const wchar_t* appDataPath, const wchar_t* resultsPath, LogCollection* collection) {
    wprintf(L"Collecting Sync Logs \n");
    std::fflush(stdout);
    LogCollection local;
    LogCollection& done = collection ? *collection : local;
    Collection c;
    if (!openCollection(appDataPath, resultsPath, c, done)) return false;
    size_t found = 0;
    bool allCollected = true;
    for (const LogSource& source : kLogSources) {
        SetDone set =
            collectSet(std::wstring(appDataPath) + L"\\" + source.folder, source.pattern, c, done);
        found += set.found;
        allCollected = allCollected && set.allCollected;
        if (set.stopped) return false;
    }
    if (!c.earlierFolderRefused.empty())
        done.passedBy.push_back({joined(c.results, kEarlierRunFolder),
                                 "not a folder of ours (a link, or a file): left untouched; the "
                                 "logs that an ended run left staged stay"});
    if (found == 0) {
        done.noneFound = true;
        done.searched = joined(appDataPath, L"Logs");
        return false;
    }
    return allCollected;
}
