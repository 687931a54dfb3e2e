#include "support.h"

#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "binaries.h"
#include "win32.h"
#include "zv.h"

namespace support {

std::string utf8(const std::wstring& w) {
    auto text = win32::toUtf8(w);
    if (!text) throw std::runtime_error("text with a lone surrogate has no UTF-8 form");
    return *text;
}

std::wstring wide(const std::string& s) {
    auto text = win32::toWide(s);
    if (!text) throw std::runtime_error("not UTF-8: " + s);
    return *text;
}

std::wstring binFolder() { return win32::folderOf(win32::modulePath()); }

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    had_ = n > 0 && n < 32768;
    if (had_) old_.assign(buffer, n);
    SetEnvironmentVariableW(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr);
}

namespace {
using Handle = win32::File;
}  // namespace

std::wstring tempFolder(const std::wstring& name, bool make) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring folder = std::wstring(tmp) + name + L"-" + std::to_wstring(GetCurrentProcessId());
    removeTree(folder);
    if (make) makeFolders(folder);
    return folder;
}

std::wstring testFolder(const std::wstring& kind, bool make) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return tempFolder(kind + L"-" + wide(test ? test->name() : "outside-a-test"), make);
}

bool writeFile(const std::wstring& path, const std::string& bytes) {
    Handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!f) return false;
    DWORD n = 0;
    return WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
           n == bytes.size();
}

bool readFile(const std::wstring& path, std::string* bytes) {
    Handle f(CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr));
    if (!f) return false;
    bytes->clear();
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr) && n) bytes->append(buffer, n);
    return true;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void makeFolders(const std::wstring& path) {
    int rc = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS)
        throw std::runtime_error("cannot make folder " + utf8(path));
}

namespace {

// Under Wine, the host's path of `path` (its folder resolved, its last name
// kept, so a link stays a link), or "" elsewhere.
std::string hostPath(const std::wstring& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    size_t cut = path.find_last_of(L'\\');
    if (!unixName || cut == std::wstring::npos) return "";
    char* folder = unixName(path.substr(0, cut).c_str());
    if (!folder) return "";
    std::string out = std::string(folder) + "/" + utf8(path.substr(cut + 1));
    HeapFree(GetProcessHeap(), 0, folder);
    return out;
}

// Runs a program of the host; Wine starts a Unix program as it starts any.
bool onHost(const std::wstring& commandLine) { return run(commandLine).exitCode == 0; }

// A link to a folder goes itself; what it points to stays.
void removeEntry(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        win32::Find find(FindFirstFileW((path + L"\\*").c_str(), &found));
        if (find) {
            do {
                std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") names.push_back(name);
            } while (FindNextFileW(find.get(), &found));
        }
        for (const std::wstring& name : names) removeEntry(path + L"\\" + name);
    }
    if (RemoveDirectoryW(path.c_str()) || DeleteFileW(path.c_str())) return;
    // Wine removes a link of the host with neither.
    std::string host = hostPath(path);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !host.empty())
        onHost(L"Z:\\bin\\rm \"" + wide(host) + L"\"");
}

}  // namespace

void removeTree(const std::wstring& path) {
    removeEntry(path);
    if (exists(path)) throw std::runtime_error("cannot remove " + utf8(path));
}

bool copyFile(const std::wstring& from, const std::wstring& to) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE);
}

bool makeFolderLink(const std::wstring& link, const std::wstring& target) {
    auto isLink = [&] {
        DWORD a = GetFileAttributesW(link.c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
               (a & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) && isLink())
        return true;
    std::string from = hostPath(link), to = hostPath(target);
    if (from.empty() || to.empty()) return false;
    return onHost(L"Z:\\bin\\ln -s \"" + wide(to) + L"\" \"" + wide(from) + L"\"") && isLink();
}

Run run(const std::wstring& commandLine, const std::wstring& cwd, DWORD timeoutMs) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !CreatePipe(&errRead, &errWrite, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    Handle outReadOwner(outRead), outWriteOwner(outWrite), errReadOwner(errRead),
        errWriteOwner(errWrite);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.get();
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    // Every process that the run starts belongs to one job, so a timeout
    // ends them all: a command interpreter left waiting for an answer
    // would hold the pipes open.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) throw std::runtime_error("CreateJobObjectW failed");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    PROCESS_INFORMATION pi{};
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
        throw std::runtime_error("CreateProcessW failed for " + utf8(commandLine) + ": " +
                                 std::to_string(GetLastError()));
    Handle process(pi.hProcess), thread(pi.hThread);
    // A Unix program that Wine starts has no process that a job can hold;
    // it is ended on its own.
    bool inJob = AssignProcessToJobObject(job.get(), pi.hProcess);
    ResumeThread(pi.hThread);
    // Our copies of the write ends go, so the reads end with the child.
    outWriteOwner.reset();
    errWriteOwner.reset();

    Run result;
    auto drain = [](HANDLE h, std::string* into) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n) into->append(buffer, n);
    };
    std::thread errReader(drain, errRead, &result.err);
    std::thread outReader(drain, outRead, &result.out);
    if (WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        result.timedOut = true;
        if (inJob)
            TerminateJobObject(job.get(), 259);
        else
            TerminateProcess(pi.hProcess, 259);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    // What the run left running (a server it started) ends with it.
    TerminateJobObject(job.get(), 0);
    outReader.join();
    errReader.join();
    GetExitCodeProcess(pi.hProcess, &result.exitCode);
    return result;
}

win32::File start(const std::wstring& commandLine) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start " + utf8(commandLine));
    Handle thread(pi.hThread);
    return Handle(pi.hProcess);
}

// ----------------------------------------------------------- installation

const SyncPreference kSyncPreferences[9] = {
    {".GlobalPreferences", "BrindelLogLevel", "All"},
    {"com.ostrel.Quenmoor.client.exe", "ShouldLog", "YES"},
    {"Pendrick.exe", "ShouldLog", "YES"},
    {"com.ostrel.Fenlar.client.exe", "ShouldLog", "YES"},
    {"com.ostrel.Tovrika.client.exe", "ShouldLog", "YES"},
    {"com.ostrel.Ambrix.client.exe", "ShouldLog", "YES"},
    {"com.ostrel.Hexlow", "LogLevel", "8"},
    {"com.gruvo.go.sync.client.exe", "ShouldLog", "YES"},
    {"com.ostrel.Plumwick.client.exe", "ShouldLog", "YES"},
};

namespace {
std::wstring commonFiles() {
    wchar_t path[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, path)))
        throw std::runtime_error("no common program files folder");
    return path;
}

}  // namespace

Installation::Installation(const std::wstring& root) {
    std::wstring ostrel = commonFiles() + L"\\Ostrel";
    deviceSupport_ = ostrel + L"\\Pellamy";
    appSupport_ = ostrel + L"\\Dravenly";
    root_ = root;
    appData_ = root_ + L"\\AppData";
    control_ = root_ + L"\\control";
}

void Installation::clean() {
    // Stand-ins that stay running would hold their files.
    run(L"taskkill /F /IM Varrow.exe /IM OstrelQuorrinHelper.exe");
    removeTree(commonFiles() + L"\\Ostrel");
    removeTree(root_);
    zv::ReleaseScopeGuard scope;
    for (auto& p : kSyncPreferences)
        zv::Preferences::removeValue(zv::String::withUTF8(p.key), zv::String::withUTF8(p.domain));
}

void Installation::layOut() {
    clean();
    for (auto* f : {&deviceSupport_, &appSupport_, &appData_, &control_}) makeFolders(*f);
    std::wstring bin = binFolder();
    // The product and the maker's stand-ins, from the one list of binaries.
    for (auto* name : {DORVEX_DEVICE_STANDINS}) install(name, deviceSupport_);
    for (auto* name : {DORVEX_APP_STANDINS}) install(name, appSupport_);
    std::wstring product = product_.empty() ? bin : product_;
    for (auto* name : {DORVEX_PRODUCT_DLLS, DORVEX_LAUNCHER, DORVEX_RUNTIME_NAMES})
        if (!copyFile(product + L"\\" + name, appSupport_ + L"\\" + name))
            throw std::runtime_error("cannot install " + utf8(name) + " from " + utf8(product));
    // Version-stamped fixtures in sub-folders of the sync library's folder.
    std::wstring fixtures = bin + L"\\..\\fixtures\\pe\\";
    makeFolders(appSupport_ + L"\\Plugins\\Codecs");
    if (!copyFile(fixtures + L"v10_5_0_23.dll",
                  appSupport_ + L"\\Plugins\\Codecs\\v10_5_0_23.dll") ||
        !copyFile(fixtures + L"vmax.dll", appSupport_ + L"\\Plugins\\vmax.dll"))
        throw std::runtime_error("cannot install the version fixtures");
    // The tarnix and Pendrick stand-ins need the framework beside them.
    install(L"Zv.dll", deviceSupport_);
    for (auto* name : {DORVEX_RUNTIME_NAMES}) install(name, deviceSupport_);
    SetEnvironmentVariableW(L"DORVEX_FAKE_DIR", control_.c_str());
    SetEnvironmentVariableW(L"KETU_LOG_DIR", systemLog().c_str());
}

void Installation::install(const std::wstring& file, const std::wstring& folder) {
    if (!copyFile(binFolder() + L"\\" + file, folder + L"\\" + file))
        throw std::runtime_error("cannot install " + utf8(file));
}

void Installation::setExitStatus(const std::wstring& name, int status) {
    writeFile(control_ + L"\\" + name + L".status", std::to_string(status));
}

void Installation::tarnixLeavesLogsIn(const std::wstring& appData) {
    writeFile(control_ + L"\\tarnix.logs", utf8(appData));
}

void Installation::removesFolder(const std::wstring& name, const std::wstring& folder) {
    writeFile(control_ + L"\\" + name + L".rmdir", utf8(folder));
}

void Installation::makesFile(const std::wstring& name, const std::wstring& path) {
    writeFile(control_ + L"\\" + name + L".touch", utf8(path));
}

void Installation::snapshotsPreferences(const std::wstring& name) {
    std::string wanted;
    for (auto& p : kSyncPreferences) wanted += std::string(p.domain) + "\t" + p.key + "\n";
    writeFile(control_ + L"\\" + name + L".snapshot", wanted);
}

std::string Installation::preferenceSnapshot(const std::wstring& name) const {
    std::string text;
    readFile(control_ + L"\\" + name + L".preferences", &text);
    return text;
}

unsigned long long nowMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime) /
           10000;
}

namespace {
// The lines of a text, without their line ends.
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
}  // namespace

std::vector<JournalRecord> Installation::journal() const {
    std::string text;
    std::vector<JournalRecord> records;
    if (!readFile(control_ + L"\\journal.log", &text)) return records;
    for (const std::string& line : splitLines(text)) {
        size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.rfind('\t');
        if (a == std::string::npos || b == std::string::npos || c <= b) continue;
        records.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1),
                           line.substr(b + 1, c - b - 1), std::stoull(line.substr(c + 1))});
    }
    return records;
}

bool readPreference(const std::string& domain, const std::string& key, std::string* value) {
    zv::ReleaseScopeGuard scope;
    zv::Owned<zv::Object> v(zv::Preferences::copyValue(zv::String::withUTF8(key.c_str()),
                                                       zv::String::withUTF8(domain.c_str())));
    if (v) *value = v->description()->utf8String();
    return static_cast<bool>(v);
}

namespace {
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        char c = s[++i];
        out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
    }
    return out;
}
}  // namespace

std::vector<LogRecord> readLogRecords(const std::wstring& folder) {
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW((folder + L"\\ketu.*.log").c_str(), &found));
    if (find) {
        do files.push_back(found.cFileName);
        while (FindNextFileW(find.get(), &found));
    }
    std::sort(files.begin(), files.end());
    std::vector<LogRecord> records;
    for (auto& file : files) {
        std::string text;
        if (!readFile(folder + L"\\" + file, &text)) continue;
        for (const std::string& line : splitLines(text)) {
            std::vector<std::string> fields;
            size_t from = 0;
            for (int i = 0; i < 5; ++i) {
                size_t tab = line.find('\t', from);
                if (tab == std::string::npos) break;
                fields.push_back(line.substr(from, tab - from));
                from = tab + 1;
            }
            if (fields.size() != 5) {
                records.push_back({"", "", "", "", "(malformed) " + line, -1});
                continue;
            }
            records.push_back({fields[0], fields[1], unescape(fields[2]), unescape(fields[3]),
                               unescape(line.substr(from)), std::atoi(fields[4].c_str())});
        }
    }
    return records;
}

}  // namespace support
