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
#include "steps.h"
#include "win32.h"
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

// The ERROR line of a failed step; the run stops with 1.
int stop(const char* action) {
    std::printf("ERROR: failed to %s\n", action);
    return 1;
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
        return 1;
    }
    CheckedArguments checked;
    if (auto refusal =
            argumentRefusal(argv[0], {argv[1], argv[2], argv[3], argv[4]}, resolvePath, &checked)) {
        std::fprintf(stderr, "%s\n", refusal->c_str());
        return 1;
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
        return 1;
    }

    if (auto used = holdRunFolders({appDataPath, resultsPath})) {
        std::fprintf(stderr,
                     "%s: another Dorvex run is using %s; wait until it has ended, then run "
                     "Dorvex again.\n",
                     argv[0], win32::printable(*used).c_str());
        return 1;
    }

    RunManifest manifest;
    manifest.started = utcNow();
    manifest.arguments.assign(argv + 1, argv + 5);
    manifest.resultsFolder = resultsPath;
    manifest.appDataFolder = appDataPath;
    std::vector<std::wstring> written;  // the reports, for the manifest
    auto writeManifest = [&](const std::string& outcome, int64_t result) {
        manifest.ended = utcNow();
        manifest.outcome = outcome;
        manifest.result = result;
        describeMachine(&manifest);
        writeRunManifest(manifest, written);
    };
    // Every way out after the banner leaves a manifest; the ERROR line or
    // the completion line stays the run's last line.
    auto stopAt = [&](const char* action) {
        writeManifest(std::string("failed to ") + action, 1);
        return stop(action);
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
    auto step = [&](const char* action, auto&& body) {
        manifest.steps.push_back({action, "raised an exception", 0});
        QueryPerformanceCounter(&begun);
        bool ok = body();
        manifest.steps.back().state = ok ? "completed" : "failed";
        manifest.steps.back().seconds = secondsSince(begun);
        return ok;
    };

    std::printf("Performing Dorvex for Marivo!\n\n");

    try {
        if (!step("report versions", [&] { return reportVersions(resultsPath); }))
            return stopAt("report versions");
        written.push_back(reports::kVersionsW);
        if (!step("report time zones", [&] { return reportTimeZones(resultsPath); }))
            return stopAt("report time zones");
        written.push_back(reports::kTimeZonesW);
        if (!step("adjust working directory", adjustWorkingDirectory))
            return stopAt("adjust working directory");
        if (!step("enable logging", enableLogging)) return stopAt("enable logging");
        // Its status is not looked at: no process to end is no failure.
        step("end the sync processes", [] { return runCommand(kProcessKill), true; });
        if (!step("start sync", [&] { return startSync(targetId); })) return stopAt("start sync");
        std::printf("Waiting for Sync to finish \n");
        if (!step("wait for sync to finish", [] { return runCommand(kPlanObserver) == 0; }))
            return stopAt("wait for sync to finish");
        if (!step("disable logging", disableLogging)) return stopAt("disable logging");
        step("end the sync processes again", [] { return runCommand(kProcessKill), true; });
        // The sync server and the device helper get time to end and close
        // their logs before the logs are moved; this pause belongs to the
        // run.
        step("pause before moving logs", [] { return Sleep(5000), true; });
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
    // this pause, too, belongs to the run.
    Sleep(2000);
    return 0;
}
