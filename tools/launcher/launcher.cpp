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
#include "main_result.h"
#include "maker_folders.h"
#include "launcher.h"
#include "win32.h"

using launcher::printable;

namespace {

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
        "       %s --mask <results folder or archive> [--keywords <file>]\n"
        "       %s --logging-off\n"
        "       %s --self-check [folder]\n"
        "       %s /? | -? | -h | /h | --help | /help | -v | --version | /version\n"
        "\n"
        "  DeviceId              the device (not used by the run itself)\n"
        "  TargetId              the sync target; no white space, control characters\n"
        "                        or any of \" %% ! ^ & | < > ( )\n"
        "  ResultsPath           an existing folder, without logs or the manifest of an\n"
        "                        earlier run\n"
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
        "  3221225786  Ctrl+C, Ctrl+Break or the console closing stopped the run\n"
        "Options stand alone, in any case; four arguments are always a run.\n"
        "\n"
        "Results: the reports \"XEMB Versions\" and \"XEMB Time Zones\", the sync logs and\n"
        "the manifest \"XEMB Run\" (how the run went, every file with its size and\n"
        "SHA-256) go into ResultsPath, and then one archive of them all beside them,\n"
        "Dorvex-<TargetId>-<computer name>-<UTC time>.zip, with its SHA-256 in\n"
        "<archive>.sha256. Send both files.\n"
        "  --check <results folder or archive>\n"
        "      checks every file against the manifest (size and SHA-256) and names\n"
        "      each file missing, changed or not listed, and the manifest itself against\n"
        "      XEMB Run.sha256; 0 only when all agree. A cut run's folder (its journal,\n"
        "      no manifest) is listed from the journal and gives 1.\n"
        "  --mask <results folder or archive> [--keywords <file>]\n"
        "      writes beside the archive a masked copy to send where names of people\n"
        "      and machines must not go: computer, user and profile names, the SID,\n"
        "      IP and MAC addresses, e-mail addresses and each word of the keywords\n"
        "      file (one per line) replaced by stand-ins, the same everywhere. The map\n"
        "      of originals to stand-ins, \"XEMB Mask Map\", stays in the results folder.\n"
        "  --logging-off\n"
        "      switches the sync components' verbose logging off again, as a completed\n"
        "      run does; needed after a run that stopped once it had switched it on.\n"
        "  --self-check [folder]\n"
        "      tries, with files of its own in the folder (default: the temporary\n"
        "      folder), each file-system behaviour the log collection relies on; one\n"
        "      line each; 0 only when all hold.\n"
        "System log: ketu.<date>.log in %%APPDATA%%\\Ostrel\\Logs, or in the folder that\n"
        "KETU_LOG_DIR names; here:\n"
        "  %s\n"
        "When a run ends with 2147483647, this program prints on standard error what the\n"
        "run recorded there.\n",
        DORVEX_VERSION, p, p, p, p, p, p, p,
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
        return kHostFailureResult;
    }
    std::fprintf(stderr, "%s: cannot load %s: %s\n", program.c_str(), printable(dll).c_str(),
                 win32::errorText(code).c_str());
    return kHostFailureResult;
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

// How a person runs this launcher again, as typed in cmd and in
// PowerShell: its full path and the path after the option quoted in each
// shell's own way (in PowerShell's single quotes nothing expands).
std::string commandLines(const std::wstring& self, const std::string& option,
                         const std::wstring& path = L"") {
    auto single = [](const std::string& text) {
        std::string quoted = "'";
        for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        return quoted + "'";
    };
    const std::string program = printable(self), argument = printable(path);
    std::string cmd = "\"" + program + "\" " + option, ps = "& " + single(program) + " " + option;
    if (!path.empty()) {
        cmd += " \"" + argument + "\"";
        ps += " " + single(argument);
    }
    return "  in cmd:        " + cmd + "\n  in PowerShell: " + ps + "\n";
}

struct Advice {
    const char* action;  // the step's action, as its ERROR line names it
    const char* wrong;
    const char* toDo;
    bool loggingOff = false;  // the command to switch logging off follows
};
const Advice kAdvice[] = {
    {"report versions", "the versions report could not be written into the results folder.",
     "check that the results folder can be written and has free space, then run Dorvex "
     "again into a new empty folder."},
    {"report time zones", "the time zone report could not be written into the results folder.",
     "check that the results folder can be written and has free space, then run Dorvex "
     "again into a new empty folder."},
    {"enable logging", "switching verbose sync logging on failed.",
     "switch it off as below, then run Dorvex again into a new empty folder.", true},
    {"start sync", "the sync tool (tarnix.exe) did not start a sync of the target.",
     "check that the device is connected and that TargetId names it, then run Dorvex again "
     "into a new empty folder."},
    {"wait for sync to finish", "the sync plan observer (Pendrick.exe) reported a failed sync.",
     "check the device and its connection, then run Dorvex again into a new empty folder."},
    {"disable logging", "switching verbose sync logging off failed.", "switch it off with:", true},
    {"move logs", "some sync logs were not collected; each is named below with why.",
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
    FILETIME written{};
    std::string text;
    if (!win32::readWhole(file.get(), 64u << 20, &text)) text.clear();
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
                         const std::wstring& targetId, std::string* sha256, uint64_t* size,
                         std::string* why) {
    // The computer as the manifest names it: one name in both.
    std::wstring host =
        win32::toWide(m.fact(manifest::kComputer).value_or("unknown")).value_or(L"unknown");
    removeOldParts(results);
    launcher::RunArchive own(m);
    std::vector<launcher::ArchiveEntry> entries = {
        {manifest::kFileName, win32::joined(results, manifest::kFileNameW), false, 0, ""}};
    std::wstring checksum = win32::joined(results, manifest::kChecksumFileNameW);
    if (win32::exists(checksum))
        entries.push_back({manifest::kChecksumFileName, checksum, false, 0, ""});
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
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(zip.c_str(), GetFileExInfoStandard, &data)) {
        *why = "cannot read it back: " + printable(zip);
        return {};
    }
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // The checksum as sha256sum -c reads it, whole or not at all.
    std::wstring sums = zip + L".sha256";
    std::string line = *sha256 + "  " + printable(wideName) + "\n";
    *why = win32::writeWhole(sums, line, false);
    if (!why->empty()) {
        *why = "cannot write " + printable(sums) + ": " + *why;
        DeleteFileW(zip.c_str());  // made by this run a moment ago
        return {};
    }
    return wideName;
}

// What a stopped run leaves to the launcher: the stop's name and what
// the launcher did about the logging preferences.
struct AfterStop {
    const char* by = nullptr;  // "Ctrl+C", ...; none when the run was not stopped
    std::string logging;  // the line on verbose logging
};

// Whether a folder holds the maker's Logs folder with a log of a set in it.
bool holdsMakersLogs(const std::wstring& folder) {
    for (const wchar_t* below : {L"Logs\\Tandrel", L"Logs\\Hexlow"})
        if (win32::isFolder(win32::joined(folder, below))) return true;
    return false;
}

// What went wrong and what to do, from the manifest's facts.
std::string whatHappened(const std::wstring& results, const manifest::Parsed& m, int result,
                         const std::wstring& self, const AfterStop& stopped) {
    std::string outcome = m.fact(manifest::kOutcome).value_or("");
    auto missing = [&](const char* role) -> std::optional<std::string> {
        std::string value = m.fact(role).value_or("");
        const std::string suffix = manifest::kMissingSuffix;
        if (value.size() > suffix.size() &&
            value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0)
            return value.substr(0, value.size() - suffix.size());
        return std::nullopt;
    };
    std::string logs = m.fact(manifest::kLogs).value_or("");
    std::string text;
    if (stopped.by) {
        text += "Outcome: the run was " + outcome + ".\n";
        text +=
            "What to do: run Dorvex again into a new empty folder when the sync can run to "
            "its end; send this archive if you were asked to.\n";
        return text;
    }
    if (result == kCompletedResult) return "Outcome: the diagnostics completed.\n";
    const bool exception = result == kHostFailureResult;
    text += exception ? "Outcome: an exception ended the run (" + outcome + ").\n"
                      : "Outcome: the run stopped: " + outcome + ".\n";
    if (auto folder = missing(manifest::kSyncLibraryFolder)) {
        text += "What went wrong: the maker's sync library folder is missing: " + *folder + "\n";
        text +=
            "What to do: install or repair the maker's software first, then run Dorvex "
            "again into a new empty folder.\n";
    } else if (exception) {
        text +=
            "What went wrong: the run met an error it could not go on from; what it recorded "
            "is printed above.\n"
            "What to do: send the archive below, and run Dorvex again into a new empty "
            "folder.\n";
    } else if (outcome == "failed to adjust working directory") {
        text +=
            "What went wrong: the maker's device-support folder is missing or cannot be "
            "entered: " +
            missing(manifest::kDeviceSupportFolder).value_or("(see the manifest)") + "\n";
        text +=
            "What to do: install or repair the maker's device support first, then run "
            "Dorvex again into a new empty folder.\n";
    } else if (logs.rfind(manifest::kNoneFoundBelow, 0) == 0) {
        text += "What went wrong: no sync log was found below " +
                logs.substr(sizeof manifest::kNoneFoundBelow - 1) + ".\n";
        text +=
            "What to do: give as AppDataDirectoryPath the folder that holds the maker's "
            "Logs folder (the maker's app-data folder), then run Dorvex again into a new "
            "empty folder.\n";
        if (holdsMakersLogs(results))
            text += "The results folder " + printable(results) +
                    " itself holds the maker's Logs folder: the two paths look swapped "
                    "(ResultsPath comes before AppDataDirectoryPath).\n";
    } else if (logs.rfind(manifest::kNotCollected, 0) == 0) {
        text += "What went wrong: no log was collected: " +
                logs.substr(sizeof manifest::kNotCollected - 1) + ".\n";
        text +=
            "What to do: run Dorvex again into a new empty folder on a system that offers "
            "it; the logs stay where they are.\n";
    } else {
        const Advice* advice = nullptr;
        for (const Advice& a : kAdvice)
            if (outcome == std::string("failed to ") + a.action) advice = &a;
        if (advice) {
            text += std::string("What went wrong: ") + advice->wrong + "\n";
            text += std::string("What to do: ") + advice->toDo + "\n";
            if (advice->loggingOff) text += commandLines(self, "--logging-off");
        } else {
            text += "What to do: read the manifest " + std::string(manifest::kFileName) +
                    ", then run Dorvex again into a new empty folder.\n";
        }
    }
    return text;
}

// The same run again, into a new empty folder beside the results folder,
// as typed in cmd and in PowerShell; empty where an argument cannot be
// typed whole in both (quotes, expansion, an empty one, a character the
// manifest could not carry).
std::string rerunLines(const std::wstring& self, const manifest::Parsed& m) {
    auto device = m.fact("DeviceId as given");
    auto target = m.fact("TargetId as given");
    auto results = m.fact(manifest::kResultsFolder), appData = m.fact(manifest::kAppDataFolder);
    if (!device || !target || !results || !appData) return "";
    std::wstring base = win32::toWide(*results).value_or(L""), fresh;
    for (unsigned n = 2; n < 100 && fresh.empty() && !base.empty(); ++n)
        if (!win32::exists(base + L"-" + std::to_wstring(n)))
            fresh = base + L"-" + std::to_wstring(n);
    if (fresh.empty()) return "";
    const std::vector<std::string> args = {*device, *target, printable(fresh), *appData};
    std::string cmd = "mkdir \"" + printable(fresh) + "\" && \"" + printable(self) + "\"",
                ps = "mkdir '" + printable(fresh) + "'; & '" + printable(self) + "'";
    for (const std::string& a : args) {
        // A '\' before the closing quote would escape it.
        if (a.empty() || a.back() == '\\' || a.find_first_of("\"%!'`$") != std::string::npos ||
            a.find("\\x") != std::string::npos || a.find("\xEF\xBF\xBD") != std::string::npos)
            return "";
        cmd += " \"" + a + "\"";
        ps += " '" + a + "'";
    }
    if (self.find_first_of(L"'") != std::wstring::npos) return "";
    return "Run it again into a new empty folder with:\n  in cmd:        " + cmd +
           "\n  in PowerShell: " + ps + "\n";
}

void closingBlock(const std::wstring& results, const manifest::Parsed& m, int result,
                  const std::wstring& targetId, const std::wstring& self,
                  const AfterStop& stopped) {
    std::string block = "\nResults folder: " + printable(results) + "\n";
    const std::string happened = whatHappened(results, m, result, self, stopped);
    block += happened;
    // What the run recorded of each log that stays where it was.
    for (const manifest::Fact& f : m.facts)
        if (f.key.rfind(manifest::kLogLeftPrefix, 0) == 0)
            block += "Log left in place: " + f.key.substr(sizeof manifest::kLogLeftPrefix - 1) +
                     " (" + f.value + ")\n";
    if (stopped.by) {
        block += stopped.logging;
    } else if (m.step(manifest::kStepEnableLogging) &&
               m.step(manifest::kStepDisableLogging).value_or("") != "completed") {
        block += "Verbose sync logging is still on; switch it off with:\n" +
                 commandLines(self, "--logging-off");
    }
    // Where the advice is to run again with the same arguments.
    if (happened.find("run Dorvex again into a new empty folder") != std::string::npos &&
        m.fact(manifest::kLogs).value_or("").rfind(manifest::kNoneFoundBelow, 0) != 0)
        block += rerunLines(self, m);
    std::string sha256, why;
    uint64_t size = 0;
    std::wstring archive = packResults(results, m, targetId, &sha256, &size, &why);
    if (archive.empty()) {
        block += "Archive: none: it could not be written: " + why + "\n";
        block +=
            "Send the files of the results folder to whoever asked for these "
            "diagnostics.\n";
    } else {
        std::string name = printable(archive);
        block += "Archive:\n  " + printable(win32::joined(results, archive)) + "\n";
        block += "Size: " + std::to_string(size) + " bytes; SHA-256: " + sha256 + ", also in " +
                 name + ".sha256 beside it\n";
        block += "Send both files, " + name + " and " + name +
                 ".sha256, to whoever asked for these diagnostics.\n";
        block +=
            "Where names of people and machines must not leave, send the masked copy that\n"
            "this makes instead:\n" +
            commandLines(self, "--mask", results);
    }
    std::fputs(block.c_str(), stderr);
}

}  // namespace

namespace {

// The launcher's own modes, each only as the whole command line: the
// option, then `extra` arguments. Options are matched in any case. A mode
// joins with a line here.
struct Mode {
    std::vector<const wchar_t*> options;
    size_t extra;
    int (*run)(const std::string& program, const std::vector<std::wstring>& args);
    // An option of its own that the mode's third argument must be, if any.
    const wchar_t* then = nullptr;
};
const Mode kModes[] = {
    {{L"/?", L"-?", L"-h", L"/h", L"--help", L"/help"},
     0,
     [](const std::string& p, const std::vector<std::wstring>&) { return printHelp(p), 0; }},
    {{L"-v", L"--version", L"/version"},
     0,
     [](const std::string&, const std::vector<std::wstring>&) {
         return std::printf("Dorvex %s\n", DORVEX_VERSION), 0;
     }},
    {{L"--logging-off"},
     0,
     [](const std::string& p, const std::vector<std::wstring>&) {
         return launcher::loggingOff(p);
     }},
    {{L"--self-check"},
     0,
     [](const std::string& p, const std::vector<std::wstring>&) {
         return launcher::selfCheck(p, L"");
     }},
    {{L"--self-check"},
     1,
     [](const std::string& p, const std::vector<std::wstring>& a) {
         return launcher::selfCheck(p, a[2]);
     }},
    {{L"--mask"},
     1,
     [](const std::string& p, const std::vector<std::wstring>& a) {
         return launcher::maskResults(p, a[2], nullptr);
     }},
    {{L"--mask"},
     3,
     [](const std::string& p, const std::vector<std::wstring>& a) {
         return launcher::maskResults(p, a[2], &a[4]);
     },
     L"--keywords"},
    {{L"--mask"},
     0,
     [](const std::string& p, const std::vector<std::wstring>&) {
         std::fprintf(stderr,
                      "%s: usage: %s --mask <results folder or archive> [--keywords <file>]\n",
                      p.c_str(), p.c_str());
         return 1;
     }},
    {{L"--check"},
     1,
     [](const std::string& p, const std::vector<std::wstring>& a) {
         return launcher::checkResults(p, a[2]);
     }},
    {{L"--check"},
     0,
     [](const std::string& p, const std::vector<std::wstring>&) {
         std::fprintf(stderr, "%s: usage: %s --check <results folder or archive>\n", p.c_str(),
                      p.c_str());
         return 1;
     }},
};

const Mode* modeOf(const std::vector<std::wstring>& args) {
    if (args.size() < 2) return nullptr;
    for (const Mode& mode : kModes)
        if (args.size() == 2 + mode.extra)
            for (const wchar_t* option : mode.options)
                if (win32::sameText(args[1], option) &&
                    (!mode.then || win32::sameText(args[3], mode.then)))
                    return &mode;
    return nullptr;
}

// A lone argument that looks like an option but is none of ours.
bool isUnknownOption(const std::vector<std::wstring>& args) {
    return args.size() == 2 && !args[1].empty() && (args[1][0] == L'-' || args[1][0] == L'/');
}

// A run cut before its manifest: its journal is the account.
void sayJournal(const std::wstring& results, const std::wstring& self,
                const std::string& launcherStart) {
    // This run's: begun since the launcher started.
    std::wstring journal = win32::joined(results, manifest::kJournalFileNameW);
    std::string text;
    {
        win32::File file(CreateFileW(journal.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
        char buffer[4096];
        DWORD got = 0;
        if (!file || !ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return;
        text.assign(buffer, got);
    }
    auto parsed = manifest::parseJournal(text);
    auto begun = parsed ? parsed->fact(manifest::kStarted) : std::nullopt;
    if (!begun || begun->size() < 24 || begun->substr(0, 24) < launcherStart) return;
    std::fprintf(stderr,
                 "\nResults folder: %s\nOutcome: the run left no manifest %s; its journal %s is "
                 "its account (the system log says why).\nWhat to do: check what it holds with:\n"
                 "%s",
                 printable(results).c_str(), manifest::kFileName, manifest::kJournalFileName,
                 commandLines(self, "--check", results).c_str());
}

}  // namespace

int main() {
    std::vector<std::wstring> args = arguments();
    const std::string program = programName(args);
    if (const Mode* mode = modeOf(args)) return mode->run(program, args);

    SYSTEMTIME start, startUtc;
    GetLocalTime(&start);
    GetSystemTime(&startUtc);
    // The run changes the working directory: a relative ResultsPath is
    // resolved where Dorvex starts, as the run itself resolves it.
    std::wstring results = args.size() == 5 ? launcher::fullPath(args[3]) : L"";
    std::wstring self = win32::modulePath();
    if (self.empty()) {
        std::fprintf(stderr, "%s: cannot find its own file: %s\n", program.c_str(),
                     win32::errorText(GetLastError()).c_str());
        return kHostFailureResult;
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
        return kHostFailureResult;
    }
    launcher::guardRun(program, "\"" + printable(self) + "\" --logging-off");
    int result = entry();
    AfterStop stopped;
    stopped.by = launcher::runReturned();
    std::fflush(stdout);
    std::string unreadable;
    std::optional<manifest::Parsed> m;
    if (!results.empty()) m = thisRunsManifest(results, utcStamp(startUtc), &unreadable);
    if (stopped.by) {
        // The preferences that the run set, if it had not removed them again.
        bool on = m ? m->step(manifest::kStepEnableLogging) &&
                          m->step(manifest::kStepDisableLogging).value_or("") != "completed"
                    : launcher::loggingWasOn();
        if (!on)
            stopped.logging = m && m->step(manifest::kStepDisableLogging)
                                  ? "Verbose sync logging is off: the run had switched it off "
                                    "again before the stop; nothing was run.\n"
                                  : "Verbose sync logging is off: the run had not switched it "
                                    "on; nothing was run.\n";
        else if (launcher::switchOffAfterStop() == 0)
            stopped.logging =
                "Verbose sync logging is off again: the run had switched it on, and its 9 "
                "preferences were removed.\n";
        else
            stopped.logging = "Verbose sync logging may still be on; switch it off with:\n" +
                              commandLines(self, "--logging-off");
    }
    if (result == kHostFailureResult) {
        std::wstring library = win32::commonProgramFilesShown(maker::kSyncLibrarySubFolder);
        if (!m && !win32::isFolder(library))
            std::fprintf(stderr, "%s: the maker's sync library folder is missing: %s\n",
                         program.c_str(), printable(library).c_str());
        explainHostFailure(program, start);
    }
    if (m) {
        closingBlock(results, *m, result, args[2], self, stopped);
    } else if (!unreadable.empty()) {
        std::fprintf(stderr,
                     "\nResults folder: %s\nArchive: none: the manifest %s cannot be "
                     "read.\n",
                     printable(results).c_str(), unreadable.c_str());
    } else if (!results.empty() && stopped.by) {
        std::fprintf(stderr, "\n%s", stopped.logging.c_str());
    } else if (!results.empty()) {
        sayJournal(results, self, utcStamp(startUtc));
    }
    if (result == kStoppedResult && !m && isUnknownOption(args))
        std::fprintf(stderr, "%s: %s is no option of Dorvex; to see its options:\n%s",
                     program.c_str(), printable(args[1]).c_str(),
                     commandLines(self, "--help").c_str());
    else if (result == kStoppedResult && !m && !stopped.by)
        explainRefusal(program, args);
    std::fflush(stderr);
    launcher::endGuard();
    // The DLL stays loaded: what it started may still run at exit.
    module.release();
    // A run stopped from the console ends as Windows ends a process that
    // Ctrl+C ended.
    return stopped.by ? static_cast<int>(0xC000013A) : result;
}
