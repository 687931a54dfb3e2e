// The command line and the run sequence.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "main_result.h"
#include "reports.h"
#include "run.h"
#include "run_internal.h"
#include "manifest_format.h"
#include "steps.h"
#include "stop_events.h"
#include "win32.h"
#include "zv.h"

namespace {

const wchar_t kProcessKill[] = L"TASKKILL /F /IM Varrow.exe /IM OstrelQuorrinHelper.exe > NUL 2>&1";
const wchar_t kPlanObserver[] = L"Pendrick.exe";

// What the guarded run records of the exception in flight: a framework
// exception's name and reason, a standard exception's text.
std::string describeCurrentException() {
    try {
        throw;
    } catch (zv::Exception* e) {
        std::string name = e && e->name() ? e->name()->utf8String() : "";
        std::string reason = e && e->reason() ? e->reason()->utf8String() : "";
        return "exception " + name + ": " + reason;
    } catch (zv::Object* o) {
        return "a raised object: " + (o && o->description() ? o->description()->utf8String() : "");
    } catch (const std::exception& e) {
        return std::string("a standard exception: ") + e.what();
    } catch (...) {
        return "an exception of unknown kind";
    }
}

// The events through which the host that calls main asks the run to stop,
// and hears that verbose logging is on; none when the host made none.
struct HostEvents {
    win32::KernelObject stops[stop::kKindCount];
    win32::KernelObject loggingOn;
    bool ready = false;

    HostEvents() {
        DWORD self = GetCurrentProcessId();
        ready = true;
        for (int kind = 0; kind < stop::kKindCount; ++kind) {
            stops[kind] = win32::KernelObject(
                OpenEventW(SYNCHRONIZE, FALSE, stop::eventName(self, kind).c_str()));
            ready = ready && stops[kind];
        }
        loggingOn = win32::KernelObject(
            OpenEventW(EVENT_MODIFY_STATE, FALSE, stop::loggingOnEventName(self).c_str()));
    }
    // Which stop was asked for by now, or -1. Waits up to `ms` for one.
    int asked(DWORD ms = 0) const {
        if (!ready) {
            if (ms) Sleep(ms);
            return -1;
        }
        HANDLE handles[stop::kKindCount];
        for (int kind = 0; kind < stop::kKindCount; ++kind) handles[kind] = stops[kind].get();
        DWORD r = WaitForMultipleObjects(stop::kKindCount, handles, FALSE, ms);
        return r < WAIT_OBJECT_0 + stop::kKindCount ? static_cast<int>(r - WAIT_OBJECT_0) : -1;
    }
    void setLoggingOn(bool on) const {
        if (loggingOn) on ? SetEvent(loggingOn.get()) : ResetEvent(loggingOn.get());
    }
};

// An earlier run's manifest or journal in the results folder, or none.
std::optional<std::wstring> earlierManifest(const std::wstring& resultsPath) {
    for (const wchar_t* name : {manifest::kFileNameW, manifest::kJournalFileNameW})
        if (win32::exists(win32::joined(resultsPath, name)) &&
            !win32::isFolder(win32::joined(resultsPath, name)))
            return std::wstring(name);
    return std::nullopt;
}

}  // namespace

bool isSafeTargetId(const std::wstring& text) {
    for (wchar_t c : text)
        if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || iswspace(c) ||
            std::wcschr(L"\"%!^&|<>()", c))
            return false;
    return true;
}

bool isPlainPath(const std::wstring& text) {
    for (wchar_t c : text)
        if (c == L'"' || c < 0x20 || c == 0x7F) return false;
    return true;
}

ResolvedPath resolvePath(const std::wstring& path) {
    // As the folder the run starts in resolves it, so every later step
    // (the reports, the checks, the collection, which runs in the
    // device-support folder) names the same place.
    ResolvedPath resolved;
    resolved.full = win32::fullPath(path);
    resolved.isFolder = !resolved.full.empty() && win32::isFolder(resolved.full);
    return resolved;
}

namespace {

// One argument on its way through the checks: its name in the usage line,
// the text given, where its checked form goes, and what the file system
// says of it as a path.
struct Argument {
    const char* name;
    const char* given;
    std::wstring* wide;
    ResolvedPath resolved;
};

// The argument converted to UTF-16 whole, within its buffer; none when it is.
std::optional<std::string> conversionRefusal(const std::string& head, Argument* a) {
    auto converted = win32::toWide(a->given);
    if (!converted) return head + a->name + " is not valid UTF-8.";
    if (converted->size() > kArgumentUnits - 1)
        return head + a->name + " is too long (" + std::to_string(converted->size()) +
               " UTF-16 units); at most " + std::to_string(kArgumentUnits - 1) + " are allowed.";
    *a->wide = *converted;
    return std::nullopt;
}

// The path as its full path, which fits its buffer and is plain (see
// isPlainPath); none when it does.
std::optional<std::string> fullPathRefusal(
    const std::string& head, const std::function<ResolvedPath(const std::wstring&)>& resolve,
    Argument* a) {
    a->resolved = resolve(*a->wide);
    const std::wstring& full = a->resolved.full;
    if (full.empty()) return head + a->name + " is no valid path.";
    if (full.size() > kArgumentUnits - 1)
        return head + a->name + " is too long as a full path (" + std::to_string(full.size()) +
               " UTF-16 units: " + win32::printable(full) + "); at most " +
               std::to_string(kArgumentUnits - 1) + " are allowed.";
    if (!isPlainPath(full)) return head + a->name + " must not contain '\"' or control characters.";
    *a->wide = full;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> argumentRefusal(
    const char* program, const Arguments& given,
    const std::function<ResolvedPath(const std::wstring&)>& resolve, CheckedArguments* checked) {
    Argument targetId{kArgumentNames[1], given.targetId, &checked->targetId, {}};
    Argument results{kArgumentNames[2], given.resultsPath, &checked->resultsPath, {}};
    Argument appData{kArgumentNames[3], given.appDataPath, &checked->appDataPath, {}};
    const std::string head = std::string(program) + ": ";
    for (Argument* a : {&targetId, &results, &appData})
        if (auto refusal = conversionRefusal(head, a)) return refusal;
    for (Argument* a : {&results, &appData})
        if (a->wide->empty()) return head + a->name + " must not be empty.";
    if (!isSafeTargetId(*targetId.wide))
        return head +
               "TargetId must not contain white space, control characters or any of \" % ! ^ & "
               "| < > ( ).";
    for (Argument* a : {&results, &appData})
        if (auto refusal = fullPathRefusal(head, resolve, a)) return refusal;
    for (Argument* a : {&results, &appData})
        if (!a->resolved.isFolder)
            return head + a->name + " is not an existing folder: " + win32::printable(*a->wide);
    return std::nullopt;
}

std::optional<std::wstring> earlierLog(const std::wstring& resultsPath) {
    for (const LogSource& source : kLogSources)
        for (const WIN32_FIND_DATAW& entry : entriesMatching(resultsPath, source.pattern))
            if (isRegularFile(entry)) return std::wstring(entry.cFileName);
    return std::nullopt;
}

unsigned logsBelow(const wchar_t* appDataPath) {
    unsigned n = 0;
    for (const LogSource& source : kLogSources) {
        WIN32_FIND_DATAW found;
        win32::Find find(FindFirstFileW(
            win32::joined(win32::joined(appDataPath, source.folder), source.pattern).c_str(),
            &found));
        if (find) do {
                n += !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
            } while (FindNextFileW(find.get(), &found));
    }
    return n;
}

namespace {

// What the run keeps from its first record to its return: the events of
// the host that calls it, the manifest with the reports written so far,
// the stop that the host asked for and where the run was then, and the
// step under way.
struct Run {
    Run() = default;
    Run(const Run&) = delete;  // the collection's hooks refer to it
    ~Run() { recordCommands(nullptr); }
    Run& operator=(const Run&) = delete;

    const HostEvents host;
    RunManifest manifest;
    std::vector<std::wstring> reports;  // written so far, for the manifest
    int stoppedBy = -1;  // an index of stop::kKinds, or -1
    std::string stoppedWhere;  // "before <action>" or "during <action>"
    const char* action = "";  // the step under way, or the one that ended the run
    LARGE_INTEGER frequency{}, stepBegun{};
    // The collection's progress in the console's title: logs done, of all
    // found when it began, and when the title last changed.
    unsigned logsAll = 0;
    DWORD titled = 0;
};

// The console's title says where the run is, as no line of the run's
// console may: its step, and during the collection the logs done of all.
// Without a console it is no title of anyone's.
void showTitle(const std::string& text) {
    SetConsoleTitleW(win32::toWide("Dorvex: " + text).value_or(L"Dorvex").c_str());
}

// The logs done so far: each collected, and each that stays without a copy.
void showCollection(Run& run) {
    const LogCollection& logs = run.manifest.logs;
    size_t done = logs.collected.size();
    for (const LeftLog& l : logs.left) done += l.why.rfind("copied; ", 0) != 0;
    showTitle("move logs: " + std::to_string(done) + " of " + std::to_string(run.logsAll) +
              " logs");
    run.titled = GetTickCount();
}

// A few times a second at most: the title is for a person.
void showCollectionNow(Run& run) {
    if (GetTickCount() - run.titled >= 200) showCollection(run);
}

// The checked arguments as the steps take them: each in a zero-filled
// buffer of its own that lives until the run returns.
struct ArgumentBuffers {
    wchar_t targetId[kArgumentUnits], resultsPath[kArgumentUnits], appDataPath[kArgumentUnits];
};

// A checked argument into its buffer: it fits with its NUL.
void widen(const std::wstring& text, wchar_t (&buffer)[kArgumentUnits]) {
    std::memset(buffer, 0, sizeof buffer);
    text.copy(buffer, kArgumentUnits - 1);
}

void widen(const CheckedArguments& checked, ArgumentBuffers* buffers) {
    widen(checked.targetId, buffers->targetId);
    widen(checked.resultsPath, buffers->resultsPath);
    widen(checked.appDataPath, buffers->appDataPath);
}

// Why the run cannot use the results folder or the two folders, or none:
// "<program>: ...". The folders' locks, once taken, are kept.
std::optional<std::string> foldersRefusal(const std::string& program,
                                          const CheckedArguments& checked) {
    const std::string head = program + ": ";
    if (auto name = earlierLog(checked.resultsPath))
        return head + "ResultsPath already holds logs of an earlier run (" +
               win32::printable(*name) + "); use an empty folder.";
    // A run's account is one folder's: an earlier one is never replaced.
    if (auto name = earlierManifest(checked.resultsPath))
        return head + "ResultsPath already holds the manifest of an earlier run (" +
               win32::printable(*name) + "); use an empty folder.";
    // Each folder the run changes, as the file system names it: two
    // app-data folders whose Logs is one folder (a link) share its lock.
    std::vector<std::wstring> folders{checked.appDataPath};
    for (const LogSource& source : kLogSources)
        folders.push_back(win32::joined(checked.appDataPath, source.folder));
    folders.push_back(checked.resultsPath);
    if (auto refused = holdRunFolders(folders)) {
        if (refused->error == 0)
            return head + "another Dorvex run is using " + win32::printable(refused->folder) +
                   "; wait until it has ended, then run Dorvex again.";
        return head + "the lock that keeps a second run out of " +
               win32::printable(refused->folder) + " cannot be taken (" +
               win32::errorText(refused->error) + "); no run was made: run Dorvex again.";
    }
    return std::nullopt;
}

// The checks before the banner, each refusal on standard error: the
// argument count (with the usage line), the arguments, the folders.
bool argumentsAccepted(int argc, const char* const* argv, CheckedArguments* checked) {
    if (argc != 5) {
        std::fprintf(stderr, "%s: Incorrect number of parameters (%d) specified. 4 Needed.\n",
                     argv[0], argc - 1);
        std::fprintf(stderr, "%s: usage: %s %s %s %s %s\n", argv[0], argv[0], kArgumentNames[0],
                     kArgumentNames[1], kArgumentNames[2], kArgumentNames[3]);
        return false;
    }
    auto refusal =
        argumentRefusal(argv[0], {argv[1], argv[2], argv[3], argv[4]}, resolvePath, checked);
    if (!refusal) refusal = foldersRefusal(argv[0], *checked);
    if (refusal) std::fprintf(stderr, "%s\n", refusal->c_str());
    return !refusal;
}

// The manifest's first facts and the journal, and the collection's hooks:
// each log into the journal as it is done, flushed as each set is done,
// and a stop asked for ends the collection.
void beginRecord(Run& run, const char* const* argv, const CheckedArguments& checked) {
    RunManifest& m = run.manifest;
    m.started = utcNow();
    m.arguments.assign(argv + 1, argv + 5);
    m.resultsFolder = checked.resultsPath;
    m.appDataFolder = checked.appDataPath;
    describeMachine(&m);
    noteFilesBefore(&m);
    openJournal(m);
    m.logs.onCopy = [&run](const ResultFile& copy) {
        journal(run.manifest, logLines(&copy, nullptr));
        showCollectionNow(run);
    };
    m.logs.onLog = [&run](const ResultFile* copied, const LeftLog* left) {
        journal(run.manifest, logLines(copied, left));
        showCollectionNow(run);
    };
    m.logs.stopAsked = [&run] { return run.host.asked() >= 0; };
    m.logs.onSetDone = [&run] { flushJournal(run.manifest); };
    recordCommands([&run](const CommandRecord& c) {
        run.manifest.commands.push_back(c);
        journal(run.manifest, commandLine(run.manifest.commands.size(), c));
    });
    QueryPerformanceFrequency(&run.frequency);
}

double secondsInStep(const Run& run) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - run.stepBegun.QuadPart) /
           static_cast<double>(run.frequency.QuadPart);
}

// One step, timed, in the journal as it begins and as it ends; one that
// raises stays recorded as such. A stop asked for ends the run before the
// step, or as its command returns: the step is then "stopped", not
// "failed".
template <class Body>
bool step(Run& run, const char* action, Body&& body) {
    run.action = action;
    if (run.stoppedBy < 0 && (run.stoppedBy = run.host.asked()) >= 0)
        run.stoppedWhere = "before " + std::string(action);
    if (run.stoppedBy >= 0) return false;
    RunManifest& m = run.manifest;
    journal(m, manifest::factLine(manifest::kStepPrefix + std::string(action), manifest::kBegun));
    showTitle(action);
    m.steps.push_back({action, "raised an exception", 0, utcNow().substr(0, 24)});
    QueryPerformanceCounter(&run.stepBegun);
    bool ok = body();
    if (!ok && (run.stoppedBy = run.host.asked()) >= 0)
        run.stoppedWhere = "during " + std::string(action);
    m.steps.back().state = ok ? "completed" : run.stoppedBy >= 0 ? "stopped" : "failed";
    m.steps.back().seconds = secondsInStep(run);
    journal(m, stepLine(m.steps.back()));
    return ok;
}

// A pause that a stop cuts short: false then.
bool pause(const Run& run, DWORD ms) { return run.host.asked(ms) < 0; }

// A report step; the report once written is in the journal with its hash
// and size, and goes into the manifest.
bool report(Run& run, const char* action, bool (*write)(const wchar_t*), const wchar_t* name,
            const wchar_t* resultsPath) {
    if (!step(run, action, [&] { return write(resultsPath); })) return false;
    run.reports.push_back(name);
    journalReport(run.manifest, name);
    return true;
}

// From its first command on until they are removed again, the host knows
// that the preferences may be set.
bool switchLoggingOn(Run& run) {
    return step(run, "enable logging",
                [&] { return run.host.setLoggingOn(true), enableLogging(); });
}

bool switchLoggingOff(Run& run) {
    if (!step(run, "disable logging", disableLogging)) return false;
    run.host.setLoggingOn(false);
    return true;
}

// Its status is not looked at: no process to end is no failure.
bool endSyncProcesses(Run& run, const char* action) {
    return step(run, action, [] { return runCommand(kProcessKill), true; });
}

// Its line, as every step's, only once the step begins: a stop asked for
// before it prints nothing more.
bool waitForSync(Run& run) {
    return step(run, "wait for sync to finish", [] {
        std::printf("Waiting for Sync to finish \n");
        return runCommand(kPlanObserver) == 0;
    });
}

// The sync server and the device helper get time to end and close their
// logs before the logs are moved; this pause belongs to the run.
bool pauseBeforeMovingLogs(Run& run) {
    return step(run, "pause before moving logs", [&] { return pause(run, 5000); });
}

// The steps in their order; the first that does not succeed ends the run.
bool runSteps(Run& run, ArgumentBuffers& a) {
    if (!report(run, "report versions", reportVersions, reports::kVersionsW, a.resultsPath))
        return false;
    if (!report(run, "report time zones", reportTimeZones, reports::kTimeZonesW, a.resultsPath))
        return false;
    if (!step(run, "adjust working directory", adjustWorkingDirectory)) return false;
    if (!switchLoggingOn(run)) return false;
    if (!endSyncProcesses(run, "end the sync processes")) return false;
    if (!step(run, "start sync", [&] { return startSync(a.targetId); })) return false;
    if (!waitForSync(run)) return false;
    if (!switchLoggingOff(run)) return false;
    if (!endSyncProcesses(run, "end the sync processes again")) return false;
    if (!pauseBeforeMovingLogs(run)) return false;
    return step(run, "move logs", [&] {
        run.logsAll = logsBelow(a.appDataPath);
        showCollection(run);
        bool moved;
        {
            JournalHold held(run.manifest);
            moved = moveLogs(a.appDataPath, a.resultsPath, &run.manifest.logs);
        }
        showCollection(run);
        return moved;
    });
}

// Every way out after the banner leaves a manifest; the ERROR line stays
// the run's last line. A run stopped on request prints nothing more.
int stopped(Run& run) {
    const bool asked = run.stoppedBy >= 0;
    endRunManifest(run.manifest, run.reports,
                   asked ? stop::kOutcomePrefix + std::string(stop::kKinds[run.stoppedBy]) + " " +
                               run.stoppedWhere
                         : std::string("failed to ") + run.action,
                   kStoppedResult);
    if (!asked) std::printf("ERROR: failed to %s\n", run.action);
    return kStoppedResult;
}

// The exception goes on to the guarded run unchanged, which reports it; the
// manifest says what it recorded and the host failure result.
void recordException(Run& run) {
    std::vector<StepRecord>& steps = run.manifest.steps;
    if (!steps.empty() && steps.back().state == "raised an exception")
        steps.back().seconds = secondsInStep(run);
    try {
        endRunManifest(run.manifest, run.reports, describeCurrentException(), kHostFailureResult);
    } catch (...) {
        // Not this one: the run's own exception is the one to report.
    }
}

// The completion line stays on screen a moment before the run returns;
// this pause, too, belongs to the run (a stop asked for cuts it short).
// Without its manifest and checksum whole the run did not complete: the
// logs lie in the results folder, their account does not, so it ends as
// its last step failing.
int completed(Run& run) {
    if (!endRunManifest(run.manifest, run.reports, "completed", kCompletedResult)) {
        std::printf("ERROR: failed to %s\n", run.action);
        return kStoppedResult;
    }
    std::printf("Diagnostics completed!\n");
    std::fflush(stdout);
    pause(run, 2000);
    return kCompletedResult;
}

}  // namespace

int runDiagnostics(int argc, const char* const* argv) {
    CheckedArguments checked;
    if (!argumentsAccepted(argc, argv, &checked)) return kStoppedResult;
    Run run;
    beginRecord(run, argv, checked);
    std::printf("Performing Dorvex for Marivo!\n\n");
    ArgumentBuffers buffers;
    widen(checked, &buffers);
    try {
        if (!runSteps(run, buffers)) return stopped(run);
    } catch (...) {
        recordException(run);
        throw;
    }
    return completed(run);
}
