// Log collection.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run.h"
#include "win32.h"

namespace {

const wchar_t* const kLogSources[] = {
    L"\\Logs\\Tandrel\\OstrelTandrel.exe.00.log",
    L"\\Logs\\Hexlow\\OstrelQuorrinHelper.exe.00.log",
    L"\\Logs\\ketu.*.log",
};

bool isFolder(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::vector<std::wstring> regularFilesMatching(const wchar_t* pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    win32::Find find(FindFirstFileW(pattern, &entry));
    if (!find) return names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
    } while (FindNextFileW(find.get(), &entry));
    return names;
}

bool moveLogs(const wchar_t* appDataPath, const wchar_t* resultsPath) {
    wprintf(L"Collecting Sync Logs \n");
    wchar_t logPath[260], copyCommand[512], deleteCommand[512];
    std::memset(logPath, 0, sizeof logPath);
    std::memset(copyCommand, 0, sizeof copyCommand);
    std::memset(deleteCommand, 0, sizeof deleteCommand);
    for (const wchar_t* source : kLogSources) {
        _snwprintf(logPath, 260, L"%ls%ls", appDataPath, source);
        // Only regular files are collected: COPY of a folder copies what it
        // holds, and DEL of a folder asks a question that nobody answers.
        std::vector<std::wstring> names = regularFilesMatching(logPath);
        if (names.empty()) continue;
        // A set whose name is taken in the results folder stays where it is:
        // COPY would replace the file there (or ask first).
        bool taken = false;
        for (const std::wstring& name : names)
            taken =
                taken || GetFileAttributesW((std::wstring(resultsPath) + L"\\" + name).c_str()) !=
                             INVALID_FILE_ATTRIBUTES;
        if (taken) continue;
        _snwprintf(copyCommand, 512, L"COPY \"%ls\" \"%ls\" > NUL 2>&1", logPath, resultsPath);
        _snwprintf(deleteCommand, 512, L"DEL \"%ls\" > NUL 2>&1", logPath);
        // A log is deleted only when it is safe in the results folder: when
        // that folder is gone, COPY makes a file of its name instead, and
        // each copy would overwrite the one before.
        if (runCommand(copyCommand) == 0 && isFolder(resultsPath)) runCommand(deleteCommand);
    }
    return true;
}
