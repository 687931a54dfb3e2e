// Text, files, the clock, the environment, processes, the journal and the
// system log's records.
#include "core.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace support {

// ------------------------------------------------------------ text

std::string utf8(const std::wstring& w) {
    // Strict conversion: it throws where win32::toUtf8 gives nothing, so a caller can put the
    // result straight into a path or a message without testing it.
    auto text = win32::toUtf8(w);
    if (!text) throw std::runtime_error("text with a lone surrogate has no UTF-8 form");
    return *text;
}

std::wstring wide(const std::string& s) {
    auto text = win32::toWide(s);
    if (!text) throw std::runtime_error("not UTF-8: " + s);
    return *text;
}

// ------------------------------------------------------------ files

std::wstring binFolder() { return win32::folderOf(win32::modulePath()); }

// Reads the file on the first call and keeps the text for the life of the process. If the reading
// throws, the static stays unset and the next call tries again.
const std::string& buildIdentity() {
    static const std::string identity = [] {
        std::string text;
        // The text must end in a line feed, which is then cut off: "abc" with its line feed gives
        // "abc", while "abc" alone, as a file cut short would hold, is refused.
        if (!readFile(binFolder() + L"\\build_identity.txt", &text) || text.empty() ||
            text.back() != '\n')
            throw std::runtime_error("no build identity beside the test programs");
        text.pop_back();
        return text;
    }();
    return identity;
}

// The process id keeps test programs that run side by side apart. Within one process the same name
// gives the same folder, and each call empties it first, so a second call discards what the first
// one's user left there.
std::wstring tempFolder(const std::wstring& name, bool make) {
    wchar_t tmp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
    // On success GetTempPathW gives the length without the NUL; a value above MAX_PATH is the size
    // it would have needed. The path ends in a backslash, so the name is joined to it directly.
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temporary folder");
    std::wstring folder =
        std::wstring(tmp, n) + name + L"-" + std::to_wstring(GetCurrentProcessId());
    removeTree(folder);
    if (make) makeFolders(folder);
    return folder;
}

namespace {
// Does the whole write in one WriteFile call and reports a short one as failure. Empty bytes still
// create the file (or, with CREATE_ALWAYS, empty it) and give true.
bool writeWith(const std::wstring& path, const std::string& bytes, DWORD access, DWORD share,
               DWORD disposition) {
    win32::File f(CreateFileW(path.c_str(), access, share, nullptr, disposition, 0, nullptr));
    if (!f) return false;
    DWORD n = 0;
    return WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
           n == bytes.size();
}
}  // namespace

bool writeFile(const std::wstring& path, const std::string& bytes) {
    // Sharing nothing makes the open fail while another handle to the file is open, so no reader
    // can see a half-written file; what was there before is replaced.
    return writeWith(path, bytes, GENERIC_WRITE, 0, CREATE_ALWAYS);
}

bool appendFile(const std::wstring& path, const std::string& bytes) {
    // With FILE_APPEND_DATA and no general write access, the bytes go to the end of the file as it
    // is at the moment of the write. The sharing lets others read and write meanwhile.
    return writeWith(path, bytes, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     OPEN_ALWAYS);
}

bool readFile(const std::wstring& path, std::string* bytes) {
    win32::File f(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
    // False means that the file could not be opened, and *bytes is then untouched; an empty file
    // gives true and an empty string. Sharing everything lets it read files that a running program
    // still writes.
    if (!f) return false;
    bytes->clear();
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr) && n) bytes->append(buffer, n);
    return true;
}

// Makes missing parents as well, and takes a folder that is already there as success, so it can be
// called again for the same path.
void makeFolders(const std::wstring& path) {
    int rc = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS)
        throw std::runtime_error("cannot make folder " + utf8(path));
}

// Gives the host's name for a path under Wine. The function it looks up is an export of Wine's
// kernel32, so on Windows the result is empty, which the callers here take as "no host to ask".
// Only the folder is translated; the last part is appended as spelled, so the file itself need not
// exist yet.
std::string hostPath(const std::wstring& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    size_t cut = path.find_last_of(L'\\');
    if (!unixName || cut == std::wstring::npos) return "";
    char* folder = unixName(path.substr(0, cut).c_str());
    if (!folder) return "";
    std::string out = std::string(folder) + "/" + utf8(path.substr(cut + 1));
    // Wine allocates the name on the process heap, so it has to go back there and not to free().
    HeapFree(GetProcessHeap(), 0, folder);
    return out;
}

namespace {

// Runs `arguments` (program and arguments as Wine splits a command line)
// through a script of the host's shell that ends by writing the exit status
// into a file: Wine neither waits for a program of the host nor passes on
// its status (it gives 0). The status, or -1 when there is none within 30 s.
int statusOnHost(const std::string& script, const std::wstring& arguments) {
    // The counter gives every call its own file names: a script that outlived its 30 s and writes
    // its status late cannot be taken for the answer to a later call.
    static int count = 0;
    std::wstring base = tempFolder(L"host-status") + L"\\" +
                        std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++count);
    std::wstring file = base + L".sh", status = base + L".status";
    DeleteFileW(status.c_str());
    std::string hostStatusFile = hostPath(status);
    if (hostStatusFile.empty()) return -1;
    // The status is written to a .part file and then renamed, so the loop below finds either no
    // file or a complete one. The braces run the script in the same shell, so a bare "exit" in it
    // would skip the echo and leave no status, giving -1.
    if (!writeFile(file, "{ " + script + "\n} < /dev/null > /dev/null 2>&1\necho $? > '" +
                             hostStatusFile + ".part' && mv '" + hostStatusFile + ".part' '" +
                             hostStatusFile + "'\n"))
        return -1;
    // What run returns is of no use here. The arguments follow the script's name, so the script
    // sees them as "$@"; they must begin with a space, or be empty.
    run(L"Z:\\bin\\sh \"" + wide(hostPath(file)) + L"\"" + arguments);
    std::string text;
    // 600 tries of 50 ms make the 30 s; the loop ends at the first try that can open the file.
    for (int i = 0; i < 600 && !readFile(status, &text); ++i) Sleep(50);
    DeleteFileW(file.c_str());
    DeleteFileW(status.c_str());
    return text.empty() ? -1 : std::atoi(text.c_str());
}

}  // namespace

int hostStatus(const std::string& shellLine) { return statusOnHost(shellLine, L""); }

// Returns what the line printed, errors included, with a last line for its status: "echo hi; exit
// 3" gives "hi" and then "status 3". An empty string means that no answer could be had.
std::string hostAnswer(const std::string& shellLine) {
    static int count = 0;
    std::wstring answer = tempFolder(L"host-answer") + L"\\" +
                          std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++count);
    const std::string to = hostPath(answer);
    std::string text;
    // The parentheses start a subshell, so an "exit" in the line ends only that and the status is
    // still appended. The final echo makes the script itself end with 0, so any other value here
    // means that the script did not run properly or did not finish in time.
    if (to.empty() ||
        statusOnHost("(" + shellLine + ") > '" + to + "' 2>&1; echo status $? >> '" + to + "'",
                     L"") != 0 ||
        !readFile(answer, &text))
        text.clear();
    DeleteFileW(answer.c_str());
    return text;
}

bool onHost(const std::wstring& commandLine) {
    // The program is named by its path on drive Z: (the host's root); the
    // shell runs it with the arguments as Wine splits them, as Wine itself
    // would have started it.
    size_t end = commandLine.find(L' ');
    // The program ends at the first space, so its own path must hold none, quoted or not. For
    // Z:\bin\rm "a b" the program becomes /bin/rm and the rest, with its leading space, is passed
    // on as it stands.
    std::wstring program = commandLine.substr(0, end);
    if (program.size() > 2 && (program[0] == L'Z' || program[0] == L'z') && program[1] == L':') {
        program = program.substr(2);
        for (wchar_t& c : program)
            if (c == L'\\') c = L'/';
    }
    std::wstring rest = end == std::wstring::npos ? L"" : commandLine.substr(end);
    // "$@" in quotes keeps each argument one word, so a path with spaces arrives whole.
    return statusOnHost("\"$@\"", L" \"" + program + L"\"" + rest) == 0;
}

namespace {

// A link to a folder goes itself; what it points to stays.
void removeEntry(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // A path that is not there is no error, so removing twice does no harm.
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // DeleteFileW refuses a read-only file, so the attributes are reset first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // The names are gathered before anything is deleted, so the search does not run over a
        // folder that is changing. The search handle closes at the end of this block, before
        // RemoveDirectoryW, since an open one would keep the folder in place.
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        win32::Find find(FindFirstFileW(win32::joined(path, L"*").c_str(), &found));
        if (find) {
            do {
                std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") names.push_back(name);
            } while (FindNextFileW(find.get(), &found));
        }
        for (const std::wstring& name : names) removeEntry(win32::joined(path, name));
    }
    if (RemoveDirectoryW(path.c_str()) || DeleteFileW(path.c_str())) return;
    // Wine removes a link of the host with neither.
    std::string host = hostPath(path);
    // Restricted to links: a folder that could not be emptied stays, and removeTree reports it.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !host.empty())
        onHost(L"Z:\\bin\\rm \"" + wide(host) + L"\"");
}

}  // namespace

void removeTree(const std::wstring& path) {
    // removeEntry ignores its failures; a child that could not be deleted keeps its parents in
    // place, so the one look at the top afterwards finds any of them.
    removeEntry(path);
    if (exists(path)) throw std::runtime_error("cannot remove " + utf8(path));
}

bool copyFile(const std::wstring& from, const std::wstring& to) {
    // FALSE lets the copy replace a file that is already there.
    return CopyFileW(from.c_str(), to.c_str(), FALSE);
}

bool makeFolderLink(const std::wstring& link, const std::wstring& target) {
    auto isLink = [&] {
        // The attributes are those of the link itself and not of its target, so the reparse bit
        // tells a link from a plain folder.
        DWORD a = GetFileAttributesW(link.c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
               (a & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    // Success of the call is not enough: the link must also show as one, or the host's ln is
    // tried. Where there is no host, for example on Windows without the right to make links, the
    // result is false.
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) && isLink())
        return true;
    std::string from = hostPath(link), to = hostPath(target);
    if (from.empty() || to.empty()) return false;
    // ln takes the target first and the link second, the reverse of this function's parameters.
    if (!onHost(L"Z:\\bin\\ln -s \"" + wide(to) + L"\" \"" + wide(from) + L"\"")) return false;
    // Wine does not wait for a program of the host: under load the link
    // comes a moment later.
    for (int i = 0; i < 100 && !isLink(); ++i) Sleep(50);
    return isLink();
}

namespace {

void digestInto(const std::wstring& folder, const std::wstring& below,
                std::map<std::wstring, std::string>* into) {
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW(win32::joined(folder, L"*").c_str(), &found));
    // A folder that is missing or cannot be listed adds nothing, so at the top its digest equals
    // that of an empty folder.
    if (!find) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // Keys are paths relative to the top: a file b.txt in folder a gives "a" with "<folder>"
        // and "a\b.txt" with its hash. Empty folders therefore show too. A link is noted but not
        // entered, which also keeps a link to a parent from recursing without end.
        std::wstring key = below.empty() ? name : below + L"\\" + name;
        std::wstring path = win32::joined(folder, name);
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            uint64_t size = 0;
            std::string sha256;
            if (!win32::hashFile(path, &size, &sha256))
                throw std::runtime_error("cannot read " + utf8(path));
            (*into)[key] = sha256;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            (*into)[key] = "<link>";
        } else {
            (*into)[key] = "<folder>";
            digestInto(path, key, into);
        }
    } while (FindNextFileW(find.get(), &found));
}

}  // namespace

// Two digests compare equal when names, kinds and file contents agree; times, attributes and the
// targets of links do not count.
std::map<std::wstring, std::string> treeDigest(const std::wstring& folder) {
    std::map<std::wstring, std::string> digest;
    digestInto(folder, L"", &digest);
    return digest;
}

// A line feed ends a line and does not start another: "a", an empty line and "b", each ended, give
// three entries, and the last line may lack its end. Carriage returns stay in the text.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// ------------------------------------------------------------ clock

unsigned long long nowMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts units of 100 ns from 1601, so 10000 of them make a millisecond. The result
    // is not Unix time; compare it only with other values of this function.
    return ((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime) /
           10000;
}

// ------------------------------------------------------------ environment

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const wchar_t* value)
    : name_(name), old_(win32::environmentVariable(name)) {
    // The old value was read in the initialiser list, before this line changes it. A null value
    // removes the variable. The change holds for the whole process and for children started
    // meanwhile, so nested scopes must end in reverse order.
    SetEnvironmentVariableW(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    // A variable that was not set before is removed again, not left empty.
    SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr);
}

// ------------------------------------------------------------ processes

Run run(const std::wstring& commandLine, const std::wstring& cwd, DWORD timeoutMs) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    win32::KernelObject outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(outRead.receive(), outWrite.receive(), &inherit, 0) ||
        !CreatePipe(errRead.receive(), errWrite.receive(), &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    // The child inherits every inheritable handle, so the read ends are taken out; with a copy of
    // its own, it would not notice when our side closes.
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
    win32::File nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.get();
    si.hStdOutput = outWrite.get();
    si.hStdError = errWrite.get();
    // Every process that the run starts belongs to one job, so a timeout
    // ends them all: a command interpreter left waiting for an answer
    // would hold the pipes open.
    win32::KernelObject job(CreateJobObjectW(nullptr, nullptr));
    if (!job) throw std::runtime_error("CreateJobObjectW failed");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The job also ends its processes when its last handle closes, so they go even if this
    // function throws or the test program dies.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line it is given, so it gets a copy.
    std::wstring line = commandLine;
    // Started suspended, the child cannot start others before it is in the job; those would escape
    // the timeout.
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
        throw std::runtime_error("CreateProcessW failed for " + utf8(commandLine) + ": " +
                                 std::to_string(GetLastError()));
    win32::KernelObject process(pi.hProcess), thread(pi.hThread);
    // A Unix program that Wine starts has no process that a job can hold;
    // it is ended on its own.
    bool inJob = AssignProcessToJobObject(job.get(), pi.hProcess);
    ResumeThread(pi.hThread);
    // Our copies of the write ends go, so the reads end with the child.
    outWrite.reset();
    errWrite.reset();

    Run result;
    auto drain = [](HANDLE h, std::string* into) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n) into->append(buffer, n);
    };
    // Each pipe has a reader of its own: a child that fills one pipe while we read only the other
    // would block for good. The threads write into result, so it must not be read or returned
    // before both joins.
    std::thread errReader(drain, errRead.get(), &result.err);
    std::thread outReader(drain, outRead.get(), &result.out);
    if (WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        result.timedOut = true;
        if (inJob)
            TerminateJobObject(job.get(), 259);
        else
            TerminateProcess(pi.hProcess, 259);
        // Ending a process is not immediate; the wait lets the exit code read below be the final
        // one.
        WaitForSingleObject(pi.hProcess, 5000);
    }
    // What the run left running (a server it started) ends with it.
    TerminateJobObject(job.get(), 0);
    outReader.join();
    errReader.join();
    GetExitCodeProcess(pi.hProcess, &result.exitCode);
    return result;
}

// Unlike run, this neither waits nor uses a job: the process outlives the returned handle, and the
// caller has to end it.
win32::KernelObject start(const std::wstring& commandLine) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start " + utf8(commandLine));
    win32::KernelObject thread(pi.hThread);
    return win32::KernelObject(pi.hProcess);
}

// ------------------------------------------------------------ the journal

namespace {
// Tabs and line ends separate fields and records in the journal, so inside a field each becomes a
// space; the journal's text can differ from the original there.
std::string oneField(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}
}  // namespace

bool appendJournalRecord(const std::wstring& journal, const JournalRecord& r) {
    const std::string line = oneField(r.name) + "\t" + oneField(r.cwd) + "\t" +
                             oneField(r.commandLine) + "\t" + std::to_string(r.timeMs) + "\n";
    // Stand-ins that run at once (the nine deletes of a stop) append one at
    // a time: Wine loses appends of writers that take no lock. The lock is
    // on a byte far beyond the records, so that readers are never refused.
    win32::File f(CreateFileW(journal.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, 0, nullptr));
    if (!f) return false;
    OVERLAPPED at{};
    at.Offset = at.OffsetHigh = 0xFFFFFFFE;
    // The call waits for its turn, as it is not told to fail at once. LockFileEx needs read or
    // write access on the handle, which is why the file is opened with GENERIC_READ besides the
    // append right.
    if (!LockFileEx(f.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return false;
    DWORD written = 0;
    bool ok = WriteFile(f.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
              written == line.size();
    UnlockFileEx(f.get(), 0, 1, 0, &at);
    return ok;
}

std::vector<JournalRecord> readJournal(const std::wstring& journal) {
    std::string text;
    std::vector<JournalRecord> records;
    if (!readFile(journal, &text)) return records;
    for (const std::string& line : splitLines(text)) {
        // The first two tabs and the last one bound the fields. In "x TAB d TAB x -v TAB 5" they
        // stand at 1, 3 and 8, so the command line is the 4 characters from 4. With fewer than
        // three tabs c is not beyond b, and the line is skipped.
        size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.rfind('\t');
        if (a == std::string::npos || b == std::string::npos || c <= b) continue;
        records.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1),
                           line.substr(b + 1, c - b - 1), std::stoull(line.substr(c + 1))});
    }
    return records;
}

// ------------------------------------------------------------ the system log

std::vector<LogRecord> readLogRecords(const std::wstring& folder) {
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW(win32::joined(folder, L"ketu.*.log").c_str(), &found));
    if (find) {
        do files.push_back(found.cFileName);
        while (FindNextFileW(find.get(), &found));
    }
    // The search gives no promised order. Names with a date such as ketu.2026-12-21.log sort by
    // day, so the records come out oldest file first.
    std::sort(files.begin(), files.end());
    std::vector<LogRecord> records;
    for (auto& file : files) {
        std::vector<std::string> malformed;
        auto read = ketu::readRecords(win32::joined(folder, file), &malformed);
        if (!read) continue;
        records.insert(records.end(), read->begin(), read->end());
        // A test sees a line that is no record as a record of its own.
        for (const std::string& line : malformed) {
            // These follow all the good records of their file, so their position does not show
            // where in the file the line stood.
            LogRecord r;
            r.text = "(malformed) " + line;
            records.push_back(r);
        }
    }
    return records;
}

}  // namespace support
