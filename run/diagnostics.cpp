// The command line and the run sequence.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "reports.h"
#include "run.h"
#include "win32.h"

namespace {

constexpr int kArgumentUnits = 200;  // each widened argument's buffer
const wchar_t kProcessKill[] = L"TASKKILL /F /IM Varrow.exe /IM OstrelQuorrinHelper.exe > NUL 2>&1";
const wchar_t kPlanObserver[] = L"Pendrick.exe";

// Length in UTF-16 units of a UTF-8 text, or -1 when it is no valid UTF-8.
int utf16Length(const char* text) {
    auto wide = win32::toWide(text);
    return wide ? static_cast<int>(wide->size()) : -1;
}

// Outside input must never change what a command does: TargetId ends up
// unquoted in a command, the two paths inside double quotes.
bool isSafeTargetId(const char* text) {
    for (const char* p = text; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool isSafeQuotedPath(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p == '"' || *p == '%' || *p < 0x20 || *p == 0x7F) return false;
    return true;
}

// Refuses, on standard error, an argument that cannot be used safely and
// whole. True when every argument is usable.
bool checkArguments(const char* program, const char* const* argv) {
    static const char* const names[] = {"DeviceId", "TargetId", "ResultsPath",
                                        "AppDataDirectoryPath"};
    for (int i = 2; i <= 4; ++i) {
        int units = utf16Length(argv[i]);
        if (units < 0) {
            std::fprintf(stderr, "%s: %s is not valid UTF-8.\n", program, names[i - 1]);
            return false;
        }
        if (units > kArgumentUnits - 1) {
            std::fprintf(stderr, "%s: %s is too long (%d characters); at most %d are allowed.\n",
                         program, names[i - 1], units, kArgumentUnits - 1);
            return false;
        }
    }
    for (int i = 3; i <= 4; ++i) {
        if (!*argv[i]) {
            std::fprintf(stderr, "%s: %s must not be empty.\n", program, names[i - 1]);
            return false;
        }
    }
    if (!isSafeTargetId(argv[2])) {
        std::fprintf(stderr, "%s: TargetId may hold only letters, digits, '.', '-' and '_'.\n",
                     program);
        return false;
    }
    for (int i = 3; i <= 4; ++i) {
        if (!isSafeQuotedPath(argv[i])) {
            std::fprintf(stderr, "%s: %s must not contain '\"', '%%' or control characters.\n",
                         program, names[i - 1]);
            return false;
        }
    }
    return true;
}

// The collected logs are the only copies once their sources are deleted: a
// results folder that already holds one is refused, so a second run cannot
// replace it. The first such name in plain order (the folder's own order
// differs by file system), or none.
std::optional<std::wstring> earlierLog(const wchar_t* resultsPath) {
    for (const wchar_t* name :
         {L"OstrelTandrel.exe.00.log", L"OstrelQuorrinHelper.exe.00.log", L"ketu.*.log"}) {
        std::vector<std::wstring> found =
            regularFilesMatching((std::wstring(resultsPath) + L"\\" + name).c_str());
        if (!found.empty()) return *std::min_element(found.begin(), found.end());
    }
    return std::nullopt;
}

// UTF-8 to UTF-16 into a zero-filled buffer; the argument was checked to be
// UTF-8 that fits with its NUL.
void widen(const char* text, wchar_t (&buffer)[kArgumentUnits]) {
    std::memset(buffer, 0, sizeof buffer);
    std::wstring wide = win32::toWide(text).value_or(L"");
    wide.copy(buffer, kArgumentUnits - 1);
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
    if (!checkArguments(argv[0], argv)) return 1;

    wchar_t targetId[kArgumentUnits], resultsPath[kArgumentUnits], appDataPath[kArgumentUnits];
    widen(argv[2], targetId);
    widen(argv[3], resultsPath);
    widen(argv[4], appDataPath);
    if (auto name = earlierLog(resultsPath)) {
        std::fprintf(stderr,
                     "%s: ResultsPath already holds logs of an earlier run (%s); use an empty "
                     "folder.\n",
                     argv[0], win32::toUtf8(*name).value_or("?").c_str());
        return 1;
    }

    std::printf("Performing Dorvex for Marivo!\n\n");

    if (!reportVersions(resultsPath)) return stop("report versions");
    if (!reportTimeZones(resultsPath)) return stop("report time zones");
    if (!adjustWorkingDirectory()) return stop("adjust working directory");
    if (!enableLogging()) return stop("enable logging");
    runCommand(kProcessKill);
    if (!startSync(targetId)) return stop("start sync");
    std::printf("Waiting for Sync to finish \n");
    if (runCommand(kPlanObserver) != 0) return stop("wait for sync to finish");
    if (!disableLogging()) return stop("disable logging");
    runCommand(kProcessKill);
    Sleep(5000);
    if (!moveLogs(appDataPath, resultsPath)) return stop("move logs");
    std::printf("Diagnostics completed!\n");
    std::fflush(stdout);
    Sleep(2000);
    return 0;
}
