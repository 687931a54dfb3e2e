// The file-system behaviours the log collection relies on, tried with files
// of our own in a folder on the volume they concern. Wine, the versions of
// Windows, file systems (FAT, network shares) and filter drivers (antivirus,
// cloud sync) differ in them, so a run learns here, on the machine itself,
// whether they hold before it touches a log.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform_checks.h"
#include "win32.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The folder of the checks, made for them under a name of ours that is
// free (an earlier one's leftover is left alone), and removed again with
// whatever they leave in it, found through a handle of it: where it is
// then, should its folder have been moved or renamed meanwhile.
class CheckFolder {
public:
    explicit CheckFolder(const std::wstring& in) {
        for (int attempt = 1; attempt <= 100; ++attempt) {
            path_ = win32::joined(in, attempt == 1 ? std::wstring(L".dorvex-checks")
                                                   : L".dorvex-checks-" + std::to_wstring(attempt));
            made_ = CreateDirectoryW(path_.c_str(), nullptr) != 0;
            error_ = made_ ? 0 : GetLastError();
            if (error_ != ERROR_ALREADY_EXISTS) break;
        }
        if (made_)
            handle_ = win32::File(CreateFileW(
                path_.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    }
    ~CheckFolder() { remove(); }
    // Removes it with its files: "" when they are gone, else what is left
    // and where. Where the system names no path for it (Wine keeps a
    // handle's first name when its folder is moved), that is said.
    std::string remove() {
        if (!made_ || removed_) return "";
        removed_ = true;
        std::wstring now = handle_ ? win32::finalPath(handle_.get()) : L"";
        if (now.empty()) now = path_;  // no name for it (Wine names none of 260 units)
        if (handle_ && !sameFolder(now))
            return "the folder of the checks was moved while they ran, and the system names no "
                   "path for it: " +
                   win32::printable(win32::fileNameOf(path_)) +
                   " and its files may be left where it went";
        for (const std::wstring& name : names_) {
            std::wstring file = now + L"\\" + name;
            SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(file.c_str());
        }
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
            const std::wstring sub = now + L"\\" + *it;
            win32::removeEmptyFolder({sub, sub});
        }
        if (!handle_ || !win32::deleteThrough(handle_.get())) {
            handle_.reset();
            win32::removeEmptyFolder({now, now});
        }
        handle_.reset();
        return win32::exists(now)
                   ? "the folder of the checks cannot be removed: " + win32::printable(now)
                   : "";
    }
    CheckFolder(const CheckFolder&) = delete;
    CheckFolder& operator=(const CheckFolder&) = delete;

    bool made() const { return made_; }
    DWORD error() const { return error_; }
    // A path in it, removed with the folder.
    std::wstring file(const std::wstring& name) {
        names_.push_back(name);
        return path_ + L"\\" + name;
    }
    const std::wstring& path() const { return path_; }
    // A folder in it, made now and removed with it.
    std::wstring folder(const std::wstring& name) {
        folders_.push_back(name);
        std::wstring path = path_ + L"\\" + name;
        CreateDirectoryW(path.c_str(), nullptr);
        return path;
    }

private:
    // Whether a path names the folder of the handle (its volume and index).
    bool sameFolder(const std::wstring& path) const {
        win32::File there(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION a, b;
        return there && GetFileInformationByHandle(there.get(), &a) &&
               GetFileInformationByHandle(handle_.get(), &b) &&
               a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
               a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    }

    std::wstring path_;
    win32::File handle_;
    bool removed_ = false;
    std::vector<std::wstring> names_, folders_;
    bool made_ = false;
    DWORD error_ = 0;
};

win32::File open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
    return win32::File(CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool write(HANDLE file, const char* bytes) {
    DWORD n = static_cast<DWORD>(std::strlen(bytes)), written = 0;
    return WriteFile(file, bytes, n, &written, nullptr) && written == n;
}

// A file's bytes, read with everything shared; "<none>" when it cannot be.
std::string bytesOf(const std::wstring& path) {
    win32::File f = open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    std::string bytes;
    return f && win32::readWhole(f.get(), 1 << 10, &bytes) ? bytes : "<none>";
}

// A file's identity: its volume and its index there.
struct Identity {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const Identity& o) const {
        return volume == o.volume && high == o.high && low == o.low;
    }
};
bool identify(HANDLE file, Identity* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

std::string error(const char* what) {
    return std::string(what) + ": " + win32::errorText(GetLastError());
}

// What a check that could not make its own files returns (a full disk):
// the behaviour is not known to fail there.
const char kNotTried[] = "not tried: ";
std::string notTried(const char* what) { return kNotTried + error(what); }

// Each check returns "" when the behaviour holds, or else what was found.
// `note` takes what the collection does instead where a behaviour has a
// form the system lacks.
using Check = std::string (*)(CheckFolder&, std::string* note);

// A writer's handle, as the system log library opens a log: appending,
// sharing everything.
win32::File writer(const std::wstring& path) {
    return open(path, FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, OPEN_ALWAYS);
}
// Our moving handle, as the collection opens a log.
win32::File mover(const std::wstring& path) {
    return open(path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, OPEN_EXISTING);
}

std::string renameHeldFile(CheckFolder& f, std::string*) {
    std::wstring from = f.file(L"held.log"), to = f.file(L"held.moved");
    win32::File w = writer(from);
    if (!w || !write(w.get(), "a")) return notTried("no file to try it with");
    win32::File m = mover(from);
    if (!m) return error("it cannot be opened to be moved");
    if (!win32::renameWithoutReplacing(m.get(), to)) return error("the rename was refused");
    if (!write(w.get(), "b")) return error("the writer's next write failed");
    std::string moved = bytesOf(to);
    if (moved != "ab") return "the writer's next write did not land in the renamed file";
    return "";
}

std::string newFileByOldName(CheckFolder& f, std::string*) {
    std::wstring from = f.file(L"old.log"), to = f.file(L"old.moved");
    win32::File w = writer(from);
    if (!w || !write(w.get(), "a")) return notTried("no file to try it with");
    win32::File m = mover(from);
    if (!m || !win32::renameWithoutReplacing(m.get(), to)) return error("the rename was refused");
    win32::File again = writer(from);
    DWORD opened = GetLastError();
    if (!again) return error("the old name cannot be opened again");
    if (opened == ERROR_ALREADY_EXISTS) return "the old name still opens the renamed file";
    Identity a, b;
    if (!identify(m.get(), &a) || !identify(again.get(), &b)) return error("no identity");
    if (a == b) return "the old name opens the renamed file";
    return "";
}

std::string writerNotRefused(CheckFolder& f, std::string*) {
    std::wstring path = f.file(L"shared.log");
    win32::File w = writer(path);
    if (!w || !write(w.get(), "a")) return notTried("no file to try it with");
    w.reset();
    // The collection's snapshot reader, sharing everything.
    win32::File reader = open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    if (!reader) return error("our reader cannot open it");
    win32::File other =
        open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (!other) return error("a writer sharing reading and writing was refused");
    return "";
}

std::string writerIsTold(CheckFolder& f, std::string*) {
    std::wstring path = f.file(L"written.log");
    win32::File w = writer(path);
    if (!w || !write(w.get(), "a")) return notTried("no file to try it with");
    win32::File m = mover(path);
    if (!m) return error("it cannot be opened to be moved");
    win32::File refused(
        ReOpenFile(m.get(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, 0));
    if (refused) return "a reopen sharing no writing succeeded while a writer held the file";
    if (GetLastError() != ERROR_SHARING_VIOLATION) return error("the reopen failed otherwise");
    w.reset();
    win32::File free(
        ReOpenFile(m.get(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, 0));
    if (!free) return error("the reopen failed once the writer was gone");
    return "";
}

std::string finalPathNamesTheFile(CheckFolder& f, std::string* note) {
    std::wstring path = f.file(L"named.log");
    win32::File w = writer(path);
    if (!w) return notTried("no file to try it with");
    win32::File folder(CreateFileW(f.path().c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::wstring folderPath = folder ? win32::finalPath(folder.get()) : L"";
    std::wstring named = win32::finalPath(w.get());
    if (folderPath.empty() || named.empty()) return error("the system names no path");
    if (!win32::sameText(named, folderPath + L"\\named.log")) return "it names another path";
    // A link, where one can be made here (Windows asks for a privilege or
    // the developer mode; Wine makes one).
    std::wstring link = f.file(L"link.log");
    if (!CreateSymbolicLinkW(link.c_str(), path.c_str(), 0x2)) {  // ..._ALLOW_UNPRIVILEGED_CREATE
        *note = "no link could be made here to tell";
        return "";
    }
    win32::File through(CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // (Wine 8 makes a link that it cannot open again; what the collection
    // cannot open it leaves where it is.)
    if (!through) {
        *note = "a link made here cannot be opened: " + win32::errorText(GetLastError());
        return "";
    }
    std::wstring linked = win32::finalPath(through.get());
    // Either the link itself or its target: the collection tells a link
    // by a final path that is not the listed one, or by the attribute.
    DWORD attributes = GetFileAttributesW(link.c_str());
    bool told =
        !win32::sameText(linked, folderPath + L"\\link.log") ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT));
    if (!told) return "a link looks like a plain file";
    return "";
}

std::string deletionThroughAHandle(CheckFolder& f, std::string* note) {
    std::wstring doomed = f.file(L"doomed.log"), other = f.file(L"other.log");
    {
        win32::File a = writer(doomed), b = writer(other);
        if (!a || !b || !write(a.get(), "a") || !write(b.get(), "b"))
            return notTried("no files to try it with");
    }
    // Another program's handle stays open across the deletion, as a
    // writer's may.
    win32::File held = writer(doomed);
    win32::File d = open(doomed, GENERIC_READ | DELETE, kShareAll, OPEN_EXISTING);
    if (!held || !d) return error("it cannot be opened to be deleted");
    bool posixDone = false;
    if (!win32::deleteThrough(d.get(), &posixDone)) return error("the deletion was refused");
    if (!posixDone)
        *note =
            "POSIX-semantics deletion refused; the fallback: the name goes when the last "
            "handle closes";
    d.reset();
    held.reset();
    if (GetFileAttributesW(doomed.c_str()) != INVALID_FILE_ATTRIBUTES) return "the file stays";
    if (bytesOf(other) != "b") return "another file went or changed";
    return "";
}

std::string renameDoesNotReplace(CheckFolder& f, std::string*) {
    std::wstring from = f.file(L"mine.log"), taken = f.file(L"taken.log");
    {
        win32::File a = writer(from), b = writer(taken);
        if (!a || !b || !write(a.get(), "a") || !write(b.get(), "b"))
            return notTried("no files to try it with");
    }
    win32::File m = mover(from);
    if (!m) return error("it cannot be opened to be moved");
    if (win32::renameWithoutReplacing(m.get(), taken)) return "the taken name was replaced";
    DWORD e = GetLastError();
    if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS)
        return "the rename failed: " + win32::errorText(e);
    if (bytesOf(taken) != "b") return "the file of the taken name changed";
    return "";
}

std::string identityAcrossARename(CheckFolder& f, std::string*) {
    // Into a folder of its own, as a log goes into its staging folder: on
    // FAT a file's index comes from its directory entry, so a move there
    // would change it.
    f.folder(L"staged");
    std::wstring from = f.file(L"ident.log"), to = f.file(L"staged\\ident.moved"),
                 other = f.file(L"ident.other");
    win32::File w = writer(from), o = writer(other);
    if (!w || !o) return notTried("no files to try it with");
    win32::File m = mover(from);
    Identity before, after, another;
    if (!m || !identify(m.get(), &before) || !identify(o.get(), &another))
        return error("no identity");
    if (before == another) return "two files have one identity";
    if (!win32::renameWithoutReplacing(m.get(), to)) return error("the rename was refused");
    win32::File again = open(to, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    if (!again || !identify(again.get(), &after)) return error("no identity after the rename");
    if (!(after == before)) return "the identity changed with the rename";
    return "";
}

struct Behaviour {
    const char* key;  // for the test seam
    const char* text;
    Check check;
};
const Behaviour kBehaviours[] = {
    {"rename-held",
     "a file held open for appending can be renamed, and the writer's next write lands in it",
     renameHeldFile},
    {"new-by-old-name", "a new open by the old name makes a new file", newFileByOldName},
    {"writer-let-in", "our reader refuses no writer that shares reading and writing",
     writerNotRefused},
    {"writer-told", "a reopen sharing no writing is refused while a writer holds the file",
     writerIsTold},
    {"final-path", "the final path of a handle names its file, and a link is told",
     finalPathNamesTheFile},
    {"delete-by-handle", "deletion through a handle removes that file and no other",
     deletionThroughAHandle},
    {"no-replace", "a rename without replacing fails on a taken name", renameDoesNotReplace},
    {"identity", "a file keeps its identity (volume serial and index) across a rename",
     identityAcrossARename},
};

}  // namespace

PlatformChecks checkPlatform(const std::wstring& folder) {
    PlatformChecks out;
    out.folder = folder;
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    // A test seam: the check whose key this names does not hold.
    std::string failed =
        win32::toUtf8(win32::environmentVariable(L"DORVEX_PLATFORM_CHECK_FAILS").value_or(L""))
            .value_or("");
    {
        CheckFolder f(folder);
        if (!f.made()) {
            out.unchecked =
                "no folder for the checks can be made there: " + win32::errorText(f.error());
        } else {
            for (const Behaviour& b : kBehaviours) {
                PlatformCheck c{b.text, true, true, ""};
                std::string why = b.check(f, &c.note);
                if (failed == b.key) why = "made to fail for a test";
                if (why.rfind(kNotTried, 0) == 0) {
                    c.tried = false;
                    c.note = why.substr(std::strlen(kNotTried));
                } else if (!why.empty()) {
                    c.holds = false;
                    c.note = why;
                }
                out.checks.push_back(c);
            }
            out.left = f.remove();
        }
    }
    QueryPerformanceCounter(&end);
    out.milliseconds = static_cast<double>(end.QuadPart - begin.QuadPart) * 1000.0 /
                       static_cast<double>(frequency.QuadPart);
    return out;
}

std::string platformCheckLine(const PlatformCheck& c) {
    return c.behaviour +
           (!c.tried  ? ": not tried"
            : c.holds ? ": holds"
                      : ": does not hold") +
           (c.note.empty() ? "" : " (" + c.note + ")");
}

std::string whyLeftInPlace(const PlatformChecks& checks) {
    for (const PlatformCheck& c : checks.checks)
        if (c.tried && !c.holds)
            return "on the file system of " + win32::printable(checks.folder) +
                   " this does not hold: " + c.behaviour;
    return "";
}
