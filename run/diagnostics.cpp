// The command line and the run sequence.
#include <windows.h>

#include <algorithm>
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
#include "ysl.h"
#include "zv.h"

namespace {

const wchar_t kProcessKill[] = L"TASKKILL /F /IM Varrow.exe /IM OstrelQuorrinHelper.exe > NUL 2>&1";
const wchar_t kPlanObserver[] = L"Pendrick.exe";

// A checked argument into a zero-filled buffer: it fits with its NUL.
void widen(const std::wstring& text, wchar_t (&buffer)[kArgumentUnits]) {
    std::memset(buffer, 0, sizeof buffer);
    text.copy(buffer, kArgumentUnits - 1);
}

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

// The ERROR line of a failed step; the run stops with 1.
int errorLine(const char* action) {
    std::printf("ERROR: failed to %s\n", action);
    return kStoppedResult;
}

}  // namespace

bool isSafeTargetId(const std::wstring& text) {
    for (wchar_t c : text)
        if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || iswspace(c) ||
            std::wcschr(L"\"%!^&|<>()", c))
            return false;
    return true;
}

bool isSafeQuotedPath(const std::wstring& text) {
    for (wchar_t c : text)
        if (c == L'"' || c == L'%' || c == L'!' || c < 0x20 || c == 0x7F) return false;
    return true;
}

ResolvedPath resolvePath(const std::wstring& path) {
    // As the folder the run starts in resolves it, so every later step
    // (the reports, the checks, COPY in the device-support folder) names
    // the same place.
    ResolvedPath resolved;
    resolved.full = win32::fullPath(path);
    resolved.isFolder = !resolved.full.empty() && win32::isFolder(resolved.full);
    return resolved;
}

std::optional<std::string> argumentRefusal(
    const char* program, const Arguments& given,
    const std::function<ResolvedPath(const std::wstring&)>& resolve, CheckedArguments* checked) {
    struct Argument {
        const char* name;
        const char* given;
        std::wstring* wide;
        ResolvedPath resolved;
    };
    Argument targetId{kArgumentNames[1], given.targetId, &checked->targetId, {}};
    Argument results{kArgumentNames[2], given.resultsPath, &checked->resultsPath, {}};
    Argument appData{kArgumentNames[3], given.appDataPath, &checked->appDataPath, {}};
    const std::string head = std::string(program) + ": ";
    const std::string most = std::to_string(kArgumentUnits - 1);
    for (Argument* a : {&targetId, &results, &appData}) {
        auto converted = win32::toWide(a->given);
        if (!converted) return head + a->name + " is not valid UTF-8.";
        if (converted->size() > kArgumentUnits - 1)
            return head + a->name + " is too long (" + std::to_string(converted->size()) +
                   " UTF-16 units); at most " + most + " are allowed.";
        *a->wide = *converted;
    }
    for (Argument* a : {&results, &appData})
        if (a->wide->empty()) return head + a->name + " must not be empty.";
    if (!isSafeTargetId(*targetId.wide))
        return head +
               "TargetId must not contain white space, control characters or any of \" % ! ^ & "
               "| < > ( ).";
    for (Argument* a : {&results, &appData}) {
        a->resolved = resolve(*a->wide);
        const std::wstring& full = a->resolved.full;
        if (full.empty()) return head + a->name + " is no valid path.";
        if (full.size() > kArgumentUnits - 1)
            return head + a->name + " is too long as a full path (" + std::to_string(full.size()) +
                   " UTF-16 units: " + win32::printable(full) + "); at most " + most +
                   " are allowed.";
        if (!isSafeQuotedPath(full))
            return head + a->name + " must not contain '\"', '%', '!' or control characters.";
        *a->wide = full;
    }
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

int runDiagnostics(int argc, const char* const* argv) {
    if (argc != 5) {
        std::fprintf(stderr, "%s: Incorrect number of parameters (%d) specified. 4 Needed.\n",
                     argv[0], argc - 1);
        std::fprintf(stderr, "%s: usage: %s %s %s %s %s\n", argv[0], argv[0], kArgumentNames[0],
                     kArgumentNames[1], kArgumentNames[2], kArgumentNames[3]);
        return kStoppedResult;
    }
    CheckedArguments checked;
    if (auto refusal =
            argumentRefusal(argv[0], {argv[1], argv[2], argv[3], argv[4]}, resolvePath, &checked)) {
        std::fprintf(stderr, "%s\n", refusal->c_str());
        return kStoppedResult;
    }

    wchar_t targetId[kArgumentUnits], resultsPath[kArgumentUnits], appDataPath[kArgumentUnits];
    widen(checked.targetId, targetId);
    widen(checked.resultsPath, resultsPath);
    widen(checked.appDataPath, appDataPath);
    if (auto name = earlierLog(resultsPath)) {
        std::fprintf(stderr,
                     "%s: ResultsPath already holds logs of an earlier run (%s); use an empty "
                     "folder.\n",
                     argv[0], win32::printable(*name).c_str());
        return kStoppedResult;
    }
    // A run's account is one folder's: an earlier one is never replaced.
    if (auto name = earlierManifest(resultsPath)) {
        std::fprintf(stderr,
                     "%s: ResultsPath already holds the manifest of an earlier run (%s); use an "
                     "empty folder.\n",
                     argv[0], win32::printable(*name).c_str());
        return kStoppedResult;
    }

    if (auto used = holdRunFolders({appDataPath, resultsPath})) {
        std::fprintf(stderr,
                     "%s: another Dorvex run is using %s; wait until it has ended, then run "
                     "Dorvex again.\n",
                     argv[0], win32::printable(*used).c_str());
        return kStoppedResult;
    }

    const HostEvents host;
    RunManifest manifest;
    manifest.started = utcNow();
    manifest.arguments.assign(argv + 1, argv + 5);
    manifest.resultsFolder = resultsPath;
    manifest.appDataFolder = appDataPath;
    describeMachine(&manifest);
    openJournal(manifest);
    manifest.logs.onLog = [&](const ResultFile* copied, const LeftLog* left) {
        journal(manifest, logLines(copied, left));
    };
    manifest.logs.stopAsked = [&] { return host.asked() >= 0; };
    std::vector<std::wstring> written;  // the reports, for the manifest
    auto writeManifest = [&](const std::string& outcome, int64_t result) {
        manifest.ended = utcNow();
        manifest.outcome = outcome;
        manifest.result = result;
        describeMachine(&manifest);
        std::string why = writeRunManifest(manifest, written);
        // Standard output is the run's own lines alone: the system log
        // says it, and the journal stays as the run's account.
        if (!why.empty())
            YSL_LogUTF8(("Could not write the run manifest " + std::string(manifest::kFileName) +
                         " into " + win32::printable(manifest.resultsFolder) + ": " + why)
                            .c_str());
    };
    // A stop that the host asked for: which, and where the run was.
    int stoppedBy = -1;
    std::string stoppedWhere;
    // Every way out after the banner leaves a manifest; the ERROR line or
    // the completion line stays the run's last line. A run stopped on
    // request prints nothing more.
    auto stopAt = [&](const char* action) {
        if (stoppedBy >= 0) {
            writeManifest(
                stop::kOutcomePrefix + std::string(stop::kKinds[stoppedBy]) + " " + stoppedWhere,
                1);
            return kStoppedResult;
        }
        writeManifest(std::string("failed to ") + action, 1);
        return errorLine(action);
    };
    auto completed = [&] { writeManifest("completed", 0); };
    // Each step is timed; one that raises is recorded as such.
    LARGE_INTEGER frequency, begun;
    QueryPerformanceFrequency(&frequency);
    auto secondsSince = [&](const LARGE_INTEGER& from) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - from.QuadPart) /
               static_cast<double>(frequency.QuadPart);
    };
    // A stop asked for ends the run before its next step, or as the step's
    // command returns: the step is then "stopped", not "failed".
    auto step = [&](const char* action, auto&& body) {
        if (stoppedBy < 0 && (stoppedBy = host.asked()) >= 0)
            stoppedWhere = "before " + std::string(action);
        if (stoppedBy >= 0) return false;
        journal(manifest,
                manifest::factLine(manifest::kStepPrefix + std::string(action), manifest::kBegun));
        manifest.steps.push_back({action, "raised an exception", 0});
        QueryPerformanceCounter(&begun);
        bool ok = body();
        if (!ok && (stoppedBy = host.asked()) >= 0) stoppedWhere = "during " + std::string(action);
        manifest.steps.back().state = ok ? "completed" : stoppedBy >= 0 ? "stopped" : "failed";
        manifest.steps.back().seconds = secondsSince(begun);
        journal(manifest, stepLine(manifest.steps.back()));
        return ok;
    };
    // A report once written, in the journal with its hash and size.
    auto journalReport = [&](const wchar_t* name) {
        ResultFile f{name, 0, ""};
        if (win32::hashFile(win32::joined(manifest.resultsFolder, name), &f.size, &f.sha256))
            journal(manifest, logLines(&f, nullptr));
    };
    // A pause that a stop cuts short: false then.
    auto pause = [&](DWORD ms) { return host.asked(ms) < 0; };

    std::printf("Performing Dorvex for Marivo!\n\n");

    try {
        if (!step("report versions", [&] { return reportVersions(resultsPath); }))
            return stopAt("report versions");
        written.push_back(reports::kVersionsW);
        journalReport(reports::kVersionsW);
        if (!step("report time zones", [&] { return reportTimeZones(resultsPath); }))
            return stopAt("report time zones");
        written.push_back(reports::kTimeZonesW);
        journalReport(reports::kTimeZonesW);
        if (!step("adjust working directory", adjustWorkingDirectory))
            return stopAt("adjust working directory");
        // From its first command on until they are removed again, the host
        // knows that the preferences may be set.
        if (!step("enable logging", [&] { return host.setLoggingOn(true), enableLogging(); }))
            return stopAt("enable logging");
        // Its status is not looked at: no process to end is no failure.
        if (!step("end the sync processes", [] { return runCommand(kProcessKill), true; }))
            return stopAt("end the sync processes");
        if (!step("start sync", [&] { return startSync(targetId); })) return stopAt("start sync");
        std::printf("Waiting for Sync to finish \n");
        if (!step("wait for sync to finish", [] { return runCommand(kPlanObserver) == 0; }))
            return stopAt("wait for sync to finish");
        if (!step("disable logging", disableLogging)) return stopAt("disable logging");
        host.setLoggingOn(false);
        if (!step("end the sync processes again", [] { return runCommand(kProcessKill), true; }))
            return stopAt("end the sync processes again");
        // The sync server and the device helper get time to end and close
        // their logs before the logs are moved; this pause belongs to the
        // run.
        if (!step("pause before moving logs", [&] { return pause(5000); }))
            return stopAt("pause before moving logs");
        if (!step("move logs", [&] { return moveLogs(appDataPath, resultsPath, &manifest.logs); }))
            return stopAt("move logs");
    } catch (...) {
        // The exception goes on to the guarded run unchanged, which reports
        // it; the manifest says what it recorded and the host failure result.
        if (!manifest.steps.empty() && manifest.steps.back().state == "raised an exception")
            manifest.steps.back().seconds = secondsSince(begun);
        try {
            writeManifest(describeCurrentException(), kHostFailureResult);
        } catch (...) {
            // Not this one: the run's own exception is the one to report.
        }
        throw;
    }
    completed();
    std::printf("Diagnostics completed!\n");
    std::fflush(stdout);
    // The completion line stays on screen a moment before the run returns;
    // this pause, too, belongs to the run (a stop asked for cuts it short).
    pause(2000);
    return kCompletedResult;
}
