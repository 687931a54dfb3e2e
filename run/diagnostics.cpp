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

#include "reports.h"
#include "run.h"
#include "steps.h"
#include "win32.h"
#include "zv.h"

namespace {

constexpr int kArgumentUnits = 200;  // each widened argument's buffer
const wchar_t kProcessKill[] = L"TASKKILL /F /IM Varrow.exe /IM OstrelQuorrinHelper.exe > NUL 2>&1";
const wchar_t kPlanObserver[] = L"Pendrick.exe";
constexpr int64_t kHostFailureResult = 2147483647;  // the guarded run's, for an exception

// Outside input must never change what a command does. TargetId ends up
// unquoted in a command: white space, control characters and what the
// interpreter reads as quoting, expansion, escape, redirection, piping or
// grouping would change it. The two paths stand inside double quotes,
// where only a quote ends them and '%' (and '!', under delayed expansion)
// still expand.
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

// The full path of a path as the folder the run starts in resolves it, so
// every later step (the reports, the checks, COPY in the device-support
// folder) names the same place. Empty when the system gives none.
std::wstring fullPath(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    DWORD written = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    if (written == 0 || written >= n) return {};
    full.resize(written);
    return full;
}

std::string printable(const std::wstring& text) { return win32::toUtf8(text).value_or("?"); }

const char* const kNames[] = {"DeviceId", "TargetId", "ResultsPath", "AppDataDirectoryPath"};

// An argument by its place on the command line (argv[1] is DeviceId), named
// as the usage line names it.
struct Argument {
    int index;
    const char* name() const { return kNames[index - 1]; }
};
constexpr Argument kTargetId{2}, kResultsPath{3}, kAppDataPath{4};

// Refuses, on standard error, an argument that cannot be used safely and
// whole; fills wide[] with TargetId and the two paths as full paths. True
// when every argument is usable.
bool checkArguments(const char* program, const char* const* argv, std::wstring (&wide)[5]) {
    for (Argument a : {kTargetId, kResultsPath, kAppDataPath}) {
        auto converted = win32::toWide(argv[a.index]);
        if (!converted) {
            std::fprintf(stderr, "%s: %s is not valid UTF-8.\n", program, a.name());
            return false;
        }
        wide[a.index] = *converted;
        if (wide[a.index].size() > kArgumentUnits - 1) {
            std::fprintf(stderr, "%s: %s is too long (%d UTF-16 units); at most %d are allowed.\n",
                         program, a.name(), static_cast<int>(wide[a.index].size()),
                         kArgumentUnits - 1);
            return false;
        }
    }
    for (Argument a : {kResultsPath, kAppDataPath}) {
        if (wide[a.index].empty()) {
            std::fprintf(stderr, "%s: %s must not be empty.\n", program, a.name());
            return false;
        }
    }
    if (!isSafeTargetId(wide[kTargetId.index])) {
        std::fprintf(stderr,
                     "%s: TargetId must not contain white space, control characters or any of "
                     "\" %% ! ^ & | < > ( ).\n",
                     program);
        return false;
    }
    for (Argument a : {kResultsPath, kAppDataPath}) {
        std::wstring full = fullPath(wide[a.index]);
        if (full.empty()) {
            std::fprintf(stderr, "%s: %s is no valid path.\n", program, a.name());
            return false;
        }
        if (full.size() > kArgumentUnits - 1) {
            std::fprintf(stderr,
                         "%s: %s is too long as a full path (%d UTF-16 units: %s); at most %d "
                         "are allowed.\n",
                         program, a.name(), static_cast<int>(full.size()), printable(full).c_str(),
                         kArgumentUnits - 1);
            return false;
        }
        if (!isSafeQuotedPath(full)) {
            std::fprintf(stderr, "%s: %s must not contain '\"', '%%', '!' or control characters.\n",
                         program, a.name());
            return false;
        }
        wide[a.index] = full;
    }
    for (Argument a : {kResultsPath, kAppDataPath}) {
        if (!isFolder(wide[a.index])) {
            std::fprintf(stderr, "%s: %s is not an existing folder: %s\n", program, a.name(),
                         printable(wide[a.index]).c_str());
            return false;
        }
    }
    return true;
}

// The collected logs are the only copies once their sources are deleted: a
// results folder that already holds one is refused, so a second run cannot
// replace it. The first such name in plain order, or none.
std::optional<std::wstring> earlierLog(const std::wstring& resultsPath) {
    for (const wchar_t* name :
         {L"OstrelTandrel.exe.00.log", L"OstrelQuorrinHelper.exe.00.log", L"ketu.*.log"}) {
        for (const WIN32_FIND_DATAW& entry : entriesMatching(resultsPath, name))
            if (isRegularFile(entry)) return std::wstring(entry.cFileName);
    }
    return std::nullopt;
}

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

int runDiagnostics(int argc, const char* const* argv) {
    if (argc != 5) {
        std::fprintf(stderr, "%s: Incorrect number of parameters (%d) specified. 4 Needed.\n",
                     argv[0], argc - 1);
        std::fprintf(stderr, "%s: usage: %s DeviceId TargetId ResultsPath AppDataDirectoryPath\n",
                     argv[0], argv[0]);
        return 1;
    }
    std::wstring checked[5];
    if (!checkArguments(argv[0], argv, checked)) return 1;

    wchar_t targetId[kArgumentUnits], resultsPath[kArgumentUnits], appDataPath[kArgumentUnits];
    widen(checked[2], targetId);
    widen(checked[3], resultsPath);
    widen(checked[4], appDataPath);
    if (auto name = earlierLog(resultsPath)) {
        std::fprintf(stderr,
                     "%s: ResultsPath already holds logs of an earlier run (%s); use an empty "
                     "folder.\n",
                     argv[0], win32::toUtf8(*name).value_or("?").c_str());
        return 1;
    }

    RunManifest manifest;
    manifest.started = utcNow();
    manifest.arguments.assign(argv + 1, argv + 5);
    manifest.resultsFolder = resultsPath;
    manifest.appDataFolder = appDataPath;
    std::vector<std::wstring> reports;
    auto writeManifest = [&](const std::string& outcome, int64_t result) {
        manifest.ended = utcNow();
        manifest.outcome = outcome;
        manifest.result = result;
        describeMachine(&manifest);
        writeRunManifest(manifest, reports);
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
        reports.push_back(L"XEMB Versions");
        if (!step("report time zones", [&] { return reportTimeZones(resultsPath); }))
            return stopAt("report time zones");
        reports.push_back(L"XEMB Time Zones");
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
