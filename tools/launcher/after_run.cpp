// What follows a run: how it ended and what to do, on standard error,
// from its manifest (or its journal, or the system log), and the closing
// block with the archive that writeArchive wrote.
#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "ketu_files.h"
#include "launcher.h"
#include "logging_commands.h"
#include "main_result.h"
#include "maker_folders.h"
#include "run_summary.h"
#include "stop_events.h"
#include "win32.h"

namespace launcher {

namespace {

// What a stopped run leaves to the launcher: the stop's name and what
// the launcher did about the logging preferences.
struct AfterStop {
    const char* by = nullptr;  // "Ctrl+C", ...; none when the run was not stopped
    std::string logging;  // the line on verbose logging
};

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

// Prints one record of the system log, a line at a time, indented.
void printRecord(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t from = 0;
    for (;;) {
        size_t nl = text.find('\n', from);
        std::string line = text.substr(from, nl == std::string::npos ? nl : nl - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        say(stderr, "  %s\n", line.c_str());
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
}

// Prints, on standard error, the records that this process wrote into the
// system log since `start`, and where they are; first, when the run left
// no manifest, whether the maker's sync library folder is missing.
void explainHostFailure(const std::string& program, const SYSTEMTIME& start, bool manifest) {
    const char* p = program.c_str();
    std::wstring library = win32::commonProgramFilesShown(maker::kSyncLibrarySubFolder);
    if (!manifest && !win32::isFolder(library))
        say(stderr, "%s: the maker's sync library folder is missing: %s\n", p,
            printable(library).c_str());
    std::wstring folder = ketu::logFolder();
    if (folder.empty()) {
        say(stderr,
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
            if (!header)
                say(stderr, "%s: the run ended with 2147483647; it recorded in %s:\n", p,
                    printable(lastFile).c_str());
            header = found = true;
            printRecord(r.text);
        }
    }
    if (!found)
        say(stderr, "%s: the run ended with 2147483647 and recorded nothing in %s\n", p,
            printable(lastFile).c_str());
}

std::string utcStamp(const SYSTEMTIME& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// The first %NAME% in a text, without its percent signs; empty when none.
std::wstring variableNamed(const std::wstring& text) {
    for (size_t open = text.find(L'%'); open != std::wstring::npos;
         open = text.find(L'%', open + 1)) {
        size_t close = text.find(L'%', open + 1);
        if (close == std::wstring::npos) return L"";
        bool name = close > open + 1;
        for (size_t i = open + 1; i < close; ++i)
            if (!(iswalnum(text[i]) || text[i] == L'_' || text[i] == L'(' || text[i] == L')'))
                name = false;
        if (name) return text.substr(open + 1, close - open - 1);
    }
    return L"";
}

// A text that cmd and PowerShell both pass as it stands between quotes.
bool typable(const std::wstring& text) {
    return !text.empty() && text.back() != L'\\' &&
           text.find_first_of(L"\"%!'`$") == std::wstring::npos;
}

// After a refusal of ResultsPath that a folder of its own mends: the mkdir
// of the folder not made yet, or of a new one beside a folder an earlier
// run used, with the run into it; true when said.
bool explainFolderToMake(const std::string& program, const FinishedRun& run) {
    const std::vector<std::wstring>& args = run.args;
    const std::wstring& self = run.self;
    if (args.size() != 5) return false;
    for (size_t i = 1; i < 5; ++i)
        if (!typable(args[i]) && i != 1) return false;
    const std::wstring results = fullPath(args[3]);
    if (results.empty() || !typable(results) || !typable(args[1] + L"x")) return false;
    const char* p = program.c_str();
    if (run.resultsMissing && !win32::exists(results)) {
        say(stderr,
            "%s: likely cause: the folder %s was not made yet; make it and run Dorvex into it "
            "with:\n%s",
            p, printable(results).c_str(),
            typedCommands(self, {args[1], args[2], results, args[4]}, results).c_str());
        return true;
    }
    if (!run.resultsUsed) return false;
    std::wstring fresh;
    for (unsigned n = 2; n < 100 && fresh.empty(); ++n)
        if (!win32::exists(results + L"-" + std::to_wstring(n)))
            fresh = results + L"-" + std::to_wstring(n);
    if (fresh.empty()) return false;
    say(stderr,
        "%s: likely cause: an earlier run used %s; run Dorvex into a new empty folder with:\n%s", p,
        printable(results).c_str(),
        typedCommands(self, {args[1], args[2], fresh, args[4]}, fresh).c_str());
    return true;
}

// The likely cause of arguments that the run refused, after its own lines.
void explainRefusal(const std::string& program, const FinishedRun& run) {
    const std::vector<std::wstring>& args = run.args;
    const char* p = program.c_str();
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i].find(L'"') != std::wstring::npos) {
            say(stderr,
                "%s: likely cause: an argument holds a double quote (%s): a backslash "
                "just before a closing quote, as in \"C:\\Results\\\", keeps that quote "
                "in the argument and runs on into the next one. Leave out the last "
                "backslash (\"C:\\Results\") or double it (\"C:\\Results\\\\\").\n",
                p, printable(args[i]).c_str());
            return;
        }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring name = variableNamed(args[i]);
        if (name.empty()) continue;
        // cmd expands a variable that is set, even between quotes, and
        // leaves one that is not as it stands.
        if (!win32::environmentVariable(name.c_str())) {
            say(stderr,
                "%s: likely cause: %s names the variable %%%s%%, which is not set here, so "
                "the shell passed it as it stands. Give the full path instead.\n",
                p, printable(args[i]).c_str(), printable(name).c_str());
            return;
        }
        {
            say(stderr,
                "%s: likely cause: %s names a variable that was not expanded: "
                "PowerShell passes %%NAME%% as it stands. In PowerShell write "
                "$env:NAME (\"$env:APPDATA\\Ostrel\"), or give the full path.\n",
                p, printable(args[i]).c_str());
            return;
        }
    }
    if (explainFolderToMake(program, run)) return;
    if (args.size() > 5) {
        // Arguments that, joined by single spaces, name what exists.
        for (size_t from = 1; from < args.size(); ++from) {
            std::wstring joined = args[from];
            for (size_t to = from + 1; to < args.size(); ++to) {
                joined += L" " + args[to];
                if (GetFileAttributesW(joined.c_str()) != INVALID_FILE_ATTRIBUTES) {
                    say(stderr,
                        "%s: likely cause: the path \"%s\" holds a space and stands "
                        "without double quotes, so it counts as %u arguments: put it "
                        "in double quotes.\n",
                        p, printable(joined).c_str(), static_cast<unsigned>(to - from + 1));
                    return;
                }
            }
        }
        say(stderr,
            "%s: likely cause: a path with a space stands without double quotes, so "
            "it counts as several arguments: put each path in double quotes.\n",
            p);
    }
}

// How a person runs this launcher again, as typed in cmd and in
// PowerShell: its full path and the path after the option.
std::string commandLines(const std::wstring& self, const std::string& option,
                         const std::wstring& path = L"") {
    std::vector<std::wstring> words{win32::toWide(option).value_or(L"")};
    if (!path.empty()) words.push_back(path);
    return typedCommands(self, words);
}

// The manifest of this run, or none: it exists and names this process
// (the run runs in it); one that names another is another run's, however
// close in time it began. One that names no process (written by an earlier
// version) is this run's when it was started after the launcher started.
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
    if (auto process = parsed->fact(manifest::kProcess))
        return *process == win32::processIdentity() ? parsed : std::nullopt;
    auto started = parsed->fact(manifest::kStarted);
    if (!started || started->substr(0, 24) < launcherStart) return std::nullopt;
    return parsed;
}

// The files a pattern names in a folder, or 0.
unsigned filesMatching(const std::wstring& folder, const wchar_t* pattern) {
    unsigned n = 0;
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW(win32::joined(folder, pattern).c_str(), &found));
    if (find) do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
        } while (FindNextFileW(find.get(), &found));
    return n;
}

// The logs that lie below the app-data folder's Logs now, as the
// collection's patterns find them.
unsigned logsLeftBelow(const manifest::Parsed& m) {
    const std::wstring appData =
        win32::toWide(m.fact(manifest::kAppDataFolder).value_or("")).value_or(L"");
    unsigned left = 0;
    for (const maker::LogSource& source : maker::kLogSources)
        left += filesMatching(win32::joined(appData, source.folder), source.pattern);
    return left;
}

// What went wrong and what to do, in the words the manifest carries, and
// the commands that switch logging off where they are the thing to do.
std::string whatHappened(const std::wstring& results, const manifest::Parsed& m, int result,
                         const std::wstring& self) {
    // Only a stop after the sync had ended speaks of the logs left.
    const bool stopped =
        m.fact(manifest::kOutcome).value_or("").rfind(stop::kOutcomePrefix, 0) == 0;
    const summary::Explanation e =
        summary::explain(m, result, {holdsMakersLogs(results), stopped ? logsLeftBelow(m) : 0});
    std::string text = "Outcome: " + e.outcome + "\n";
    if (!e.wrong.empty()) text += e.wrongLabel + e.wrong + "\n";
    if (!e.toDo.empty()) text += "What to do: " + e.toDo + "\n";
    if (e.loggingOff) text += commandLines(self, "--logging-off");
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

// The closing block: where the results are, how the run ended, what to
// do, and the archive to send (or why there is none).
void closingBlock(const std::wstring& results, const manifest::Parsed& m, int result,
                  const std::wstring& self, const AfterStop& stopped,
                  const WrittenArchive& archive) {
    std::string block = "\nResults folder: " + printable(results) + "\n";
    const std::string happened = whatHappened(results, m, result, self);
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
    if (archive.name.empty()) {
        block += "Archive: none: it could not be written: " + archive.why + "\n";
        block +=
            "Send the files of the results folder to whoever asked for these "
            "diagnostics.\n";
    } else {
        std::string name = printable(archive.name);
        block += "Archive:\n  " + printable(win32::joined(results, archive.name)) + "\n";
        block += "Size: " + std::to_string(archive.size) + " bytes; SHA-256: " + archive.sha256 +
                 ", also in " + name + ".sha256 beside it\n";
        block += "Send both files, " + name + " and " + name +
                 ".sha256, to whoever asked for these diagnostics.\n";
        block +=
            "Where names of people and machines must not leave, send the masked copy that\n"
            "this makes instead:\n" +
            commandLines(self, "--mask", results);
    }
    writeText(stderr, block);
}

// The line on verbose logging after a stop: the launcher switches it off
// when the run had switched it on and not off again. `m`: the run's
// manifest, if it wrote one.
std::string loggingAfterStop(const manifest::Parsed* m, const std::wstring& self) {
    bool on = m ? m->step(manifest::kStepEnableLogging) &&
                      m->step(manifest::kStepDisableLogging).value_or("") != "completed"
                : loggingWasOn();
    if (!on)
        return m && m->step(manifest::kStepDisableLogging)
                   ? "Verbose sync logging is off: the run had switched it off again before the "
                     "stop; nothing was run.\n"
                   : "Verbose sync logging is off: the run had not switched it on; nothing was "
                     "run.\n";
    const std::string left = deletesNotDone(switchOffAfterStop(), switchOffLimitSeconds());
    if (left.empty())
        return "Verbose sync logging is off again: the run had switched it on, and its " +
               std::to_string(logging::kCommandCount) + " preferences were removed.\n";
    return "Verbose sync logging may still be on: these deletes did not end with 0:\n" + left +
           "Switch it off with:\n" + commandLines(self, "--logging-off");
}

// A lone argument that looks like an option but is none of ours.
bool isUnknownOption(const std::vector<std::wstring>& args) {
    return args.size() == 2 && !args[1].empty() && (args[1][0] == L'-' || args[1][0] == L'/');
}

// A run cut before its manifest: its journal is the account.
void sayJournal(const std::wstring& results, const std::wstring& self) {
    // This run's: written by this process (the run runs in it), not by
    // another run into the same folder, however close in time.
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
    if (!parsed || parsed->fact(manifest::kProcess) != win32::processIdentity()) return;
    say(stderr,
        "\nResults folder: %s\nOutcome: the run left no manifest %s; its journal %s is "
        "its account (the system log says why).\nWhat to do: check what it holds with:\n"
        "%s",
        printable(results).c_str(), manifest::kFileName, manifest::kJournalFileName,
        commandLines(self, "--check", results).c_str());
}

// Without this run's manifest: why there is no archive, or the stop's
// line on logging, or the journal of a run cut before its manifest.
void explainWithoutManifest(const FinishedRun& run, const std::string& unreadable,
                            const AfterStop& stopped) {
    if (!unreadable.empty())
        say(stderr,
            "\nResults folder: %s\nArchive: none: the manifest %s cannot be "
            "read.\n",
            printable(run.results).c_str(), unreadable.c_str());
    else if (!run.results.empty() && stopped.by)
        say(stderr, "\n%s", stopped.logging.c_str());
    else if (!run.results.empty())
        sayJournal(run.results, run.self);
}

}  // namespace

std::string typedCommands(const std::wstring& self, const std::vector<std::wstring>& words,
                          const std::wstring& makeFirst) {
    // In PowerShell's single quotes nothing expands; a quote is doubled.
    auto single = [](const std::string& text) {
        std::string quoted = "'";
        for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        return quoted + "'";
    };
    const std::string program = printable(self);
    std::string cmd = "\"" + program + "\"", ps = "& " + single(program);
    if (!makeFirst.empty()) {
        cmd = "mkdir \"" + printable(makeFirst) + "\" && " + cmd;
        ps = "mkdir " + single(printable(makeFirst)) + "; " + ps;
    }
    bool expands = program.find_first_of("%!") != std::string::npos ||
                   printable(makeFirst).find_first_of("%!") != std::string::npos;
    for (const std::wstring& word : words) {
        const std::string text = printable(word);
        const bool option = !word.empty() && word[0] == L'-';
        cmd += option ? " " + text : " \"" + text + "\"";
        ps += " " + (option ? text : single(text));
        expands = expands || text.find_first_of("%!") != std::string::npos;
    }
    // Typed at cmd's prompt, %NAME% expands even between double quotes (and
    // !NAME! under delayed expansion); its caret escape holds only outside
    // them, and Wine's interpreter keeps the caret, so no such line is
    // offered that could not be tried: PowerShell's takes it as it stands.
    if (expands)
        cmd =
            "(none: a path here holds '%' or '!', which cmd may expand; use the line for "
            "PowerShell)";
    return "  in cmd:        " + cmd + "\n  in PowerShell: " + ps + "\n";
}

bool holdsMakersLogs(const std::wstring& folder) {
    for (const wchar_t* below : {L"Logs\\Tandrel", L"Logs\\Hexlow"})
        if (win32::isFolder(win32::joined(folder, below))) return true;
    return false;
}

bool archiveAndExplain(const FinishedRun& run) {
    std::string unreadable;
    std::optional<manifest::Parsed> m;
    if (!run.results.empty())
        m = thisRunsManifest(run.results, utcStamp(run.startUtc), &unreadable);
    AfterStop stopped;
    stopped.by = run.stoppedBy;
    if (m && stopped.by &&
        m->fact(manifest::kOutcome).value_or("").rfind(stop::kOutcomePrefix, 0) != 0)
        stopped.by = nullptr;
    if (stopped.by) stopped.logging = loggingAfterStop(m ? &*m : nullptr, run.self);
    if (run.result == kHostFailureResult) explainHostFailure(run.program, run.start, m.has_value());
    if (m) forgetWhatAStopLeftOnOnceOff(*m);
    if (m)
        closingBlock(run.results, *m, run.result, run.self, stopped,
                     writeArchive(run.results, *m, run.args[2]));
    else
        explainWithoutManifest(run, unreadable, stopped);
    // A refusal's likely cause follows the run's own lines.
    if (run.result == kStoppedResult && !m && isUnknownOption(run.args))
        say(stderr, "%s: %s is no option of Dorvex; to see its options:\n%s", run.program.c_str(),
            printable(run.args[1]).c_str(), commandLines(run.self, "--help").c_str());
    else if (run.result == kStoppedResult && !m && !stopped.by)
        explainRefusal(run.program, run);
    return stopped.by != nullptr;
}

}  // namespace launcher
