// Dorvex.exe: loads Dorvex_main.dll from its own folder, calls its export
// "main" and exits with the result. Alone on the command line, /?, -?, -h,
// /h, --help and /help print what it does, -v, --version and /version its
// version; --check and --logging-off do what the help says. After a run
// that got past its banner it packs the results into one archive and
// closes with a block on standard error: where the results are, how the
// run ended, what to do, and what to send. When main ends with the host
// failure result, it prints what this run recorded in the system log. It
// carries the GCC runtime in itself, so it starts and speaks even in a
// folder that lacks the runtime DLLs.
#include <windows.h>
#include <shellapi.h>

#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "binaries.h"
#include "build_identity.h"
#include "ketu_files.h"
#include "logging_commands.h"
#include "main_result.h"
#include "launcher.h"
#include "win32.h"

using launcher::printable;

namespace {

// What main returns when the host failed or an exception ended the run; the
// launcher also returns it when it cannot call main at all.
constexpr int kHostFailure = kHostFailureResult;

// The program's name as the run prints it: argv[0] as given on the command
// line.
std::string programName(const std::vector<std::wstring>& args) {
    if (!args.empty()) return printable(args[0]);
    return printable(win32::fileNameOf(win32::modulePath()));
}

std::vector<std::wstring> arguments() {
    int argc = 0;
    win32::Local<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    std::vector<std::wstring> args;
    if (argv)
        for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i]);
    return args;
}

void printHelp(const std::string& program) {
    const char* p = program.c_str();
    std::wstring folder = ketu::logFolder();
    std::printf(
        "Dorvex %s collects, into one results folder, what a support engineer needs to\n"
        "analyse one sync of one device: the file version of every program below the\n"
        "sync library's folder, the time-zone settings, and the logs of one sync run\n"
        "under verbose logging.\n"
        "\n"
        "usage: %s DeviceId TargetId ResultsPath AppDataDirectoryPath\n"
        "       %s --check <results folder or archive>\n"
        "       %s --logging-off\n"
        "       %s /? | -? | -h | /h | --help | /help | -v | --version | /version\n"
        "\n"
        "  DeviceId              the device (not used by the run itself)\n"
        "  TargetId              the sync target; no white space, control characters\n"
        "                        or any of \" %% ! ^ & | < > ( )\n"
        "  ResultsPath           an existing folder, without logs of an earlier run\n"
        "  AppDataDirectoryPath  the folder below which the sync writes its Logs folder\n"
        "\n"
        "example:\n"
        "  mkdir \"C:\\Dorvex\\Results\"\n"
        "  %s DEVICE-1 T1 \"C:\\Dorvex\\Results\" \"%%APPDATA%%\\Ostrel\"\n"
        "\n"
        "result codes:\n"
        "  0           the run completed\n"
        "  1           a step failed, or the arguments were refused\n"
        "  2147483647  the host failed or an exception ended the run\n"
        "\n"
        "Results: the reports \"XEMB Versions\" and \"XEMB Time Zones\", the sync logs and\n"
        "the manifest \"XEMB Run\" (how the run went, every file with its size and\n"
        "SHA-256) go into ResultsPath, and then one archive of them all beside them,\n"
        "Dorvex-<TargetId>-<computer name>-<UTC time>.zip, with its SHA-256 in\n"
        "<archive>.sha256. Send that archive.\n"
        "  --check <results folder or archive>\n"
        "      checks every file against the manifest (size and SHA-256) and names\n"
        "      each file missing, changed or not listed; 0 only when all agree.\n"
        "  --logging-off\n"
        "      switches the sync components' verbose logging off again, as a completed\n"
        "      run does; needed after a run that stopped once it had switched it on.\n"
        "System log: ketu.<date>.log in %%APPDATA%%\\Ostrel\\Logs, or in the folder that\n"
        "KETU_LOG_DIR names; here:\n"
        "  %s\n"
        "When a run ends with 2147483647, this program prints on standard error what the\n"
        "run recorded there.\n",
        DORVEX_VERSION, p, p, p, p, p,
        folder.empty() ? "(none: neither KETU_LOG_DIR nor APPDATA is set)"
                       : printable(folder).c_str());
}

int failLoading(const std::string& program, const std::wstring& folder, const std::wstring& dll,
                DWORD code) {
    std::string missing;
    for (const wchar_t* name : {DORVEX_PRODUCT_DLLS, DORVEX_RUNTIME_NAMES}) {
        if (win32::exists(win32::joined(folder, name))) continue;
        if (!missing.empty()) missing += ", ";
        missing += printable(name);
    }
    if (!missing.empty()) {
        std::fprintf(stderr, "%s: cannot start: %s lacks these files of Dorvex: %s\n",
                     program.c_str(), printable(folder).c_str(), missing.c_str());
        return kHostFailure;
    }
    std::fprintf(stderr, "%s: cannot load %s: %s\n", program.c_str(), printable(dll).c_str(),
                 win32::errorText(code).c_str());
    return kHostFailure;
}

// The days from the one of `from` to today, as local dates: a run that
// passes midnight writes into the next day's file.
std::vector<SYSTEMTIME> daysSince(const SYSTEMTIME& from) {
    auto date = [](const SYSTEMTIME& t) { return t.wYear * 10000 + t.wMonth * 100 + t.wDay; };
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::vector<SYSTEMTIME> days{from};
    FILETIME ft;
    if (!SystemTimeToFileTime(&from, &ft)) return days;
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    SYSTEMTIME day;
    while (days.size() < 400) {  // a clock set far ahead ends here
        t.QuadPart += 24ULL * 60 * 60 * 10000000;
        ft = {t.LowPart, t.HighPart};
        if (!FileTimeToSystemTime(&ft, &day) || date(day) > date(now)) break;
        days.push_back(day);
    }
    return days;
}

// Prints, on standard error, the records that this process wrote into the
// system log since `start`, and where they are.
void explainHostFailure(const std::string& program, const SYSTEMTIME& start) {
    const char* p = program.c_str();
    std::wstring folder = ketu::logFolder();
    if (folder.empty()) {
        std::fprintf(stderr,
                     "%s: the run ended with 2147483647; there is no system log folder to read "
                     "(neither KETU_LOG_DIR nor APPDATA names one)\n",
                     p);
        return;
    }
    const std::string since = ketu::timeStamp(start);
    const unsigned long self = GetCurrentProcessId();
    std::wstring lastFile;
    bool found = false;
    for (const SYSTEMTIME& day : daysSince(start)) {
        lastFile = win32::joined(folder, ketu::logFileName(day).c_str());
        auto records = ketu::readRecords(lastFile);
        if (!records) continue;
        bool header = false;
        for (const ketu::Record& r : *records) {
            // A process id is used again after its process ends: only
            // records from this run's time on are this run's.
            if (r.pid != self || r.time < since) continue;
            if (!header) {
                std::fprintf(stderr, "%s: the run ended with 2147483647; it recorded in %s:\n", p,
                             printable(lastFile).c_str());
                header = true;
            }
            std::string text = r.text;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            size_t from = 0;
            for (;;) {
                size_t nl = text.find('\n', from);
                std::string line = text.substr(from, nl == std::string::npos ? nl : nl - from);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::fprintf(stderr, "  %s\n", line.c_str());
                if (nl == std::string::npos) break;
                from = nl + 1;
            }
            found = true;
        }
    }
    if (!found)
        std::fprintf(stderr, "%s: the run ended with 2147483647 and recorded nothing in %s\n", p,
                     printable(lastFile).c_str());
}

// <common program files>\<sub>, as the run's folders are found.
std::wstring makersFolder(const wchar_t* sub) {
    wchar_t common[MAX_PATH + 1] = {};
    std::wstring base = L"<common program files>";
    if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT,
                         common) >= 0)
        base = common;
    return win32::joined(base, sub);
}

std::string utcStamp(const SYSTEMTIME& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// ------------------------------------------------------------ after a refusal

bool namesAVariable(const std::wstring& text) {
    for (size_t open = text.find(L'%'); open != std::wstring::npos;
         open = text.find(L'%', open + 1)) {
        size_t close = text.find(L'%', open + 1);
        if (close == std::wstring::npos) return false;
        bool name = close > open + 1;
        for (size_t i = open + 1; i < close; ++i)
            if (!(iswalnum(text[i]) || text[i] == L'_' || text[i] == L'(' || text[i] == L')'))
                name = false;
        if (name) return true;
    }
    return false;
}

// The likely cause of arguments that the run refused, after its own lines.
void explainRefusal(const std::string& program, const std::vector<std::wstring>& args) {
    const char* p = program.c_str();
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i].find(L'"') != std::wstring::npos) {
            std::fprintf(stderr,
                         "%s: likely cause: an argument holds a double quote (%s): a backslash "
                         "just before a closing quote, as in \"C:\\Results\\\", keeps that quote "
                         "in the argument and runs on into the next one. Leave out the last "
                         "backslash (\"C:\\Results\") or double it (\"C:\\Results\\\\\").\n",
                         p, printable(args[i]).c_str());
            return;
        }
    for (size_t i = 1; i < args.size(); ++i)
        if (namesAVariable(args[i])) {
            std::fprintf(stderr,
                         "%s: likely cause: %s names a variable that was not expanded: "
                         "PowerShell passes %%NAME%% as it stands. In PowerShell write "
                         "$env:NAME (\"$env:APPDATA\\Ostrel\"), or give the full path.\n",
                         p, printable(args[i]).c_str());
            return;
        }
    if (args.size() > 5) {
        // Arguments that, joined by single spaces, name what exists.
        for (size_t from = 1; from < args.size(); ++from) {
            std::wstring joined = args[from];
            for (size_t to = from + 1; to < args.size(); ++to) {
                joined += L" " + args[to];
                if (GetFileAttributesW(joined.c_str()) != INVALID_FILE_ATTRIBUTES) {
                    std::fprintf(stderr,
                                 "%s: likely cause: the path \"%s\" holds a space and stands "
                                 "without double quotes, so it counts as %u arguments: put it "
                                 "in double quotes.\n",
                                 p, printable(joined).c_str(),
                                 static_cast<unsigned>(to - from + 1));
                    return;
                }
            }
        }
        std::fprintf(stderr,
                     "%s: likely cause: a path with a space stands without double quotes, so "
                     "it counts as several arguments: put each path in double quotes.\n",
                     p);
    }
}

// ------------------------------------------------------------ after a run

struct Advice {
    const char* action;  // the step's action, as its ERROR line names it
    const char* wrong;
    const char* toDo;
};
const Advice kAdvice[] = {
    {"report versions", "the versions report could not be written into the results folder.",
     "check that the results folder can be written and has free space, then run Dorvex "
     "again."},
    {"report time zones", "the time zone report could not be written into the results folder.",
     "check that the results folder can be written and has free space, then run Dorvex "
     "again."},
    {"adjust working directory",
     "the maker's device-support folder is missing or cannot be entered (named above).",
     "install or repair the maker's device support, then run Dorvex again."},
    {"enable logging", "switching verbose sync logging on failed.",
     "run \"Dorvex.exe --logging-off\", then run Dorvex again."},
    {"start sync", "the sync tool (tarnix.exe) did not start a sync of the target.",
     "check that the device is connected and that TargetId names it, then run Dorvex again "
     "into a new empty folder."},
    {"wait for sync to finish", "the sync plan observer (Pendrick.exe) reported a failed sync.",
     "check the device and its connection, then run Dorvex again into a new empty folder."},
    {"disable logging", "switching verbose sync logging off failed.",
     "run \"Dorvex.exe --logging-off\"."},
    {"move logs",
     "some sync logs were not collected; the lines above and the manifest name them and why.",
     "close the programs that hold them and run Dorvex again into a new empty folder; send "
     "this archive as well."},
};

// The manifest of this run, or none: it exists and was started after the
// launcher started.
std::optional<manifest::Parsed> thisRunsManifest(const std::wstring& results,
                                                 const std::string& launcherStart,
                                                 std::string* unreadable) {
    std::wstring path = win32::joined(results, manifest::kFileNameW);
    win32::File file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    if (!file) return std::nullopt;
    LARGE_INTEGER size{};
    FILETIME written{};
    std::string text;
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart < (64 << 20)) {
        text.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!text.empty() &&
            (!ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &got, nullptr) ||
             got != text.size()))
            text.clear();
    }
    auto parsed = manifest::parse(text);
    if (!parsed) {
        // Unreadable: this run's when it was written since the launcher began.
        SYSTEMTIME t{};
        if (GetFileTime(file.get(), nullptr, nullptr, &written) &&
            FileTimeToSystemTime(&written, &t) && utcStamp(t) >= launcherStart)
            *unreadable = printable(path);
        return std::nullopt;
    }
    auto started = parsed->fact(manifest::kStarted);
    if (!started || started->substr(0, 24) < launcherStart) return std::nullopt;
    return parsed;
}

// Removes the unfinished archives and checksums (<name>.<pid>.part) that
// an earlier version of Dorvex, ended while packing, left in the results
// folder.
void removeOldParts(const std::wstring& results) {
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW(win32::joined(results, L"Dorvex-*.part").c_str(), &found));
    if (!find) return;
    do {
        std::wstring name = found.cFileName;
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            name.find(L".zip.") != std::wstring::npos)
            DeleteFileW(win32::joined(results, name).c_str());
    } while (FindNextFileW(find.get(), &found));
}

// Packs the manifest and the files it lists into
// Dorvex-<TargetId>-<computer name>-<yyyymmddThhmmssZ>.zip (with "-2",
// "-3", ... before ".zip" when that name is taken), each file checked
// against the manifest as it is deflated, with its checksum beside it. The
// archive's name, or empty with *why.
std::wstring packResults(const std::wstring& results, const manifest::Parsed& m,
                         const std::wstring& targetId, std::string* sha256, std::string* why) {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    std::wstring host = GetComputerNameW(computer, &n) ? std::wstring(computer, n) : L"unknown";
    removeOldParts(results);
    launcher::RunArchive own(m);
    std::vector<launcher::ArchiveEntry> entries = {
        {manifest::kFileName, win32::joined(results, manifest::kFileNameW), false, 0, ""}};
    launcher::FolderFiles found = launcher::resultFiles(results, own);
    for (const manifest::ListedFile& f : m.files) {
        auto at = found.files.find(f.name);
        if (at == found.files.end()) {
            *why = "the results folder lacks " + f.name + ", which the manifest lists";
            return {};
        }
        std::string inside = f.name;
        for (char& c : inside)
            if (c == '\\') c = '/';
        entries.push_back({inside, at->second, true, f.size, f.sha256});
    }
    std::wstring wideName, zip;
    bool taken = true;
    for (unsigned attempt = 1; taken && attempt <= 20; ++attempt) {
        wideName = own.name(targetId, host, attempt);
        zip = win32::joined(results, wideName);
        *why = launcher::writeZip(zip, entries, sha256, &taken);
    }
    if (!why->empty()) return {};
    // The checksum as sha256sum -c reads it, whole or not at all.
    std::wstring sums = zip + L".sha256";
    std::string line = *sha256 + "  " + printable(wideName) + "\n";
    launcher::WholeFile file(sums);
    DWORD written = 0;
    if (!file ||
        !WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size()) {
        *why = "cannot write " + printable(sums) + ": " +
               win32::errorText(file ? GetLastError() : file.error());
        DeleteFileW(zip.c_str());  // made by this run a moment ago
        return {};
    }
    *why = file.keep();
    if (!why->empty()) {
        DeleteFileW(zip.c_str());
        return {};
    }
    return wideName;
}

void closingBlock(const std::wstring& results, const manifest::Parsed& m, int result,
                  const std::wstring& targetId) {
    std::string block = "\nResults folder: " + printable(results) + "\n";
    std::string outcome = m.fact(manifest::kOutcome).value_or("");
    const Advice* advice = nullptr;
    for (const manifest::Fact& f : m.facts) {
        if (f.key.rfind(manifest::kStepPrefix, 0) != 0 || f.value.rfind("completed", 0) == 0)
            continue;
        std::string action = f.key.substr(sizeof manifest::kStepPrefix - 1);
        for (const Advice& a : kAdvice)
            if (action == a.action) advice = &a;
    }
    if (result == 0) {
        block += "Outcome: the diagnostics completed.\n";
    } else if (result == kHostFailure) {
        block += "Outcome: an exception ended the run (" + outcome + ").\n";
        block +=
            "What went wrong: the run met an error it could not go on from; what it "
            "recorded is printed above.\n";
        block +=
            "What to do: send the archive below, and run Dorvex again into a new empty "
            "folder.\n";
    } else {
        block += "Outcome: the run stopped: " + outcome + ".\n";
        if (advice) {
            block += std::string("What went wrong: ") + advice->wrong + "\n";
            block += std::string("What to do: ") + advice->toDo + "\n";
        } else {
            block +=
                "What to do: read the run's last lines above, then run Dorvex again into a "
                "new empty folder.\n";
        }
    }
    if (m.step(manifest::kStepEnableLogging) &&
        m.step(manifest::kStepDisableLogging).value_or("") != "completed")
        block +=
            "Verbose sync logging is still on: run \"Dorvex.exe --logging-off\" to switch "
            "it off.\n";
    std::string sha256, why;
    std::wstring archive = packResults(results, m, targetId, &sha256, &why);
    if (archive.empty()) {
        block += "Archive: none: it could not be written: " + why + "\n";
        block +=
            "Send the files of the results folder to whoever asked for these "
            "diagnostics.\n";
    } else {
        std::string name = printable(archive);
        block += "Archive: " + name + "\nSHA-256: " + sha256 + "\n";
        block += "Send " + name + " to whoever asked for these diagnostics.\n";
    }
    std::fputs(block.c_str(), stderr);
}

}  // namespace

int main() {
    std::vector<std::wstring> args = arguments();
    const std::string program = programName(args);
    if (args.size() == 2) {
        const std::wstring& a = args[1];
        if (a == L"/?" || a == L"-?" || a == L"-h" || a == L"/h" || a == L"--help" ||
            a == L"/help") {
            printHelp(program);
            return 0;
        }
        if (a == L"--version" || a == L"-v" || a == L"/version") {
            std::printf("Dorvex %s\n", DORVEX_VERSION);
            return 0;
        }
        if (a == L"--logging-off") return launcher::loggingOff(program);
    }
    if (args.size() >= 2 && args[1] == L"--check") {
        if (args.size() == 3) return launcher::checkResults(program, args[2]);
        std::fprintf(stderr, "%s: usage: %s --check <results folder or archive>\n", program.c_str(),
                     program.c_str());
        return 1;
    }

    SYSTEMTIME start, startUtc;
    GetLocalTime(&start);
    GetSystemTime(&startUtc);
    // The run changes the working directory: a relative ResultsPath is
    // resolved where Dorvex starts, as the run itself resolves it.
    std::wstring results = args.size() == 5 ? launcher::fullPath(args[3]) : L"";
    std::wstring self = win32::modulePath();
    if (self.empty()) {
        std::fprintf(stderr, "%s: cannot find its own file: Win32 error %lu\n", program.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return kHostFailure;
    }
    std::wstring folder = win32::folderOf(self);
    std::wstring dll = win32::joined(folder, L"Dorvex_main.dll");
    // The altered search path finds the DLL's own dependencies beside it.
    win32::Module module(LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) return failLoading(program, folder, dll, GetLastError());
    using Main = int (*)();
    auto entry =
        reinterpret_cast<Main>(reinterpret_cast<void*>(GetProcAddress(module.get(), "main")));
    if (!entry) {
        DWORD code = GetLastError();
        std::fprintf(stderr, "%s: cannot find the export \"main\" in %s: %s\n", program.c_str(),
                     printable(dll).c_str(), win32::errorText(code).c_str());
        return kHostFailure;
    }
    launcher::guardRunThread(program);
    int result = entry();
    launcher::endGuard();
    std::fflush(stdout);
    if (result == kHostFailure) {
        std::wstring library = makersFolder(logging::kSyncLibrarySubFolder);
        if (!win32::isFolder(library))
            std::fprintf(stderr, "%s: the maker's sync library folder is missing: %s\n",
                         program.c_str(), printable(library).c_str());
        explainHostFailure(program, start);
    }
    std::string unreadable;
    std::optional<manifest::Parsed> m;
    if (!results.empty()) m = thisRunsManifest(results, utcStamp(startUtc), &unreadable);
    if (m) {
        closingBlock(results, *m, result, args[2]);
    } else if (!unreadable.empty()) {
        std::fprintf(stderr,
                     "\nResults folder: %s\nArchive: none: the manifest %s cannot be "
                     "read.\n",
                     printable(results).c_str(), unreadable.c_str());
    } else if (result == 1) {
        explainRefusal(program, args);
    }
    std::fflush(stderr);
    // The DLL stays loaded: what it started may still run at exit.
    module.release();
    return result;
}
