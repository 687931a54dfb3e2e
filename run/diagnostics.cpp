// The command line and the run sequence.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "reports.h"
#include "run.h"
#include "steps.h"
#include "win32.h"

namespace {

constexpr int kArgumentUnits = 200;  // each widened argument's buffer
const wchar_t kProcessKill[] = L"TASKKILL /F /IM Varrow.exe /IM OstrelQuorrinHelper.exe > NUL 2>&1";
const wchar_t kPlanObserver[] = L"Pendrick.exe";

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

// Refuses, on standard error, an argument that cannot be used safely and
// whole; fills wide[] with TargetId and the two paths as full paths. True
// when every argument is usable.
bool checkArguments(const char* program, const char* const* argv, std::wstring (&wide)[5]) {
    for (int i = 2; i <= 4; ++i) {
        auto converted = win32::toWide(argv[i]);
        if (!converted) {
            std::fprintf(stderr, "%s: %s is not valid UTF-8.\n", program, kNames[i - 1]);
            return false;
        }
        wide[i] = *converted;
        if (wide[i].size() > kArgumentUnits - 1) {
            std::fprintf(stderr, "%s: %s is too long (%d UTF-16 units); at most %d are allowed.\n",
                         program, kNames[i - 1], static_cast<int>(wide[i].size()),
                         kArgumentUnits - 1);
            return false;
        }
    }
    for (int i = 3; i <= 4; ++i) {
        if (wide[i].empty()) {
            std::fprintf(stderr, "%s: %s must not be empty.\n", program, kNames[i - 1]);
            return false;
        }
    }
    if (!isSafeTargetId(wide[2])) {
        std::fprintf(stderr,
                     "%s: TargetId must not contain white space, control characters or any of "
                     "\" %% ! ^ & | < > ( ).\n",
                     program);
        return false;
    }
    for (int i = 3; i <= 4; ++i) {
        std::wstring full = fullPath(wide[i]);
        if (full.empty()) {
            std::fprintf(stderr, "%s: %s is no valid path.\n", program, kNames[i - 1]);
            return false;
        }
        if (full.size() > kArgumentUnits - 1) {
            std::fprintf(stderr,
                         "%s: %s is too long as a full path (%d UTF-16 units: %s); at most %d "
                         "are allowed.\n",
                         program, kNames[i - 1], static_cast<int>(full.size()),
                         printable(full).c_str(), kArgumentUnits - 1);
            return false;
        }
        if (!isSafeQuotedPath(full)) {
            std::fprintf(stderr, "%s: %s must not contain '\"', '%%', '!' or control characters.\n",
                         program, kNames[i - 1]);
            return false;
        }
        wide[i] = full;
    }
    for (int i = 3; i <= 4; ++i) {
        if (!isFolder(wide[i])) {
            std::fprintf(stderr, "%s: %s is not an existing folder: %s\n", program, kNames[i - 1],
                         printable(wide[i]).c_str());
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
    manifest.arguments = argv;
    manifest.resultsFolder = resultsPath;
    manifest.appDataFolder = appDataPath;
    // Every way out after the banner but an exception leaves a manifest;
    // the ERROR line or the completion line stays the run's last line.
    auto end = [&](const char* action) {
        manifest.ended = utcNow();
        manifest.outcome = action ? action : "completed";
        writeRunManifest(manifest);
        return action ? stop(action) : 0;
    };

    std::printf("Performing Dorvex for Marivo!\n\n");

    if (!reportVersions(resultsPath)) return end("report versions");
    manifest.reports.push_back(L"XEMB Versions");
    if (!reportTimeZones(resultsPath)) return end("report time zones");
    manifest.reports.push_back(L"XEMB Time Zones");
    if (!adjustWorkingDirectory()) return end("adjust working directory");
    if (!enableLogging()) return end("enable logging");
    runCommand(kProcessKill);
    if (!startSync(targetId)) return end("start sync");
    std::printf("Waiting for Sync to finish \n");
    if (runCommand(kPlanObserver) != 0) return end("wait for sync to finish");
    if (!disableLogging()) return end("disable logging");
    runCommand(kProcessKill);
    // The sync server and the device helper get time to end and close
    // their logs before the logs are moved; this pause belongs to the run.
    Sleep(5000);
    if (!moveLogs(appDataPath, resultsPath, &manifest.logs)) return end("move logs");
    end(nullptr);
    std::printf("Diagnostics completed!\n");
    std::fflush(stdout);
    // The completion line stays on screen a moment before the run returns;
    // this pause, too, belongs to the run.
    Sleep(2000);
    return 0;
}
