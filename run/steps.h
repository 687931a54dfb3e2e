// The steps of the run, for the run itself and for tests. Every step
// returns true for success.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Makes the device-support folder
// (<common program files>\Ostrel\Pellamy) the working directory.
bool adjustWorkingDirectory();
// Sets the sync components' logging preferences (nine commands of the
// preferences tool, run from the application-support folder).
bool enableLogging();
// Starts one sync of com.ostrel.Tandrel.<targetId> through the sync tool.
bool startSync(const wchar_t* targetId);
// Removes the preferences that enableLogging set.
bool disableLogging();

// A file that the run put into the results folder.
struct ResultFile {
    std::wstring name;
    uint64_t size = 0;
    std::string sha256;  // lower-case hex
};
// A log that exists but stays where it is, and why.
struct LeftLog {
    std::wstring path;
    std::string why;
};
struct LogCollection {
    std::vector<ResultFile> collected;  // copies checked in the results folder
    std::vector<LeftLog> left;  // logs that stay, copied or not
    bool noneFound = false;  // no log at all in any of the three sets
    std::wstring searched;  // then: the folder that was searched
};

// Moves the three sets of sync logs from below appDataPath into
// resultsPath (both full paths), file by file: a log is deleted only once
// a copy with the same bytes lies in resultsPath under its own name, and
// only through a handle of the file that was read. A log that another
// program writes to is copied as it stands and stays. Each log that exists
// but is not collected gets a line on standard output; then the step
// fails, as it does when no log is found at all. A set that does not exist
// is no failure.
bool moveLogs(const wchar_t* appDataPath, const wchar_t* resultsPath,
              LogCollection* collection = nullptr);

// The entries (files and folders) of a folder whose names match a pattern
// of the form <prefix>*<suffix> or a plain name, case ignored, in plain
// order of their names.
std::vector<WIN32_FIND_DATAW> entriesMatching(const std::wstring& folder,
                                              const std::wstring& pattern);
bool isRegularFile(const WIN32_FIND_DATAW& entry);
bool isFolder(const std::wstring& path);

// The size and SHA-256 (lower-case hex) of what a file handle reads from
// its start; false when it cannot be read.
bool hashFile(HANDLE file, uint64_t* size, std::string* sha256);
// The same for a file by path, opened for reading with full sharing.
bool hashFile(const std::wstring& path, uint64_t* size, std::string* sha256);

// Runs a command through the command interpreter in the working directory
// and returns its status (-1 when the interpreter cannot start). Standard
// output is flushed first: the child writes to the same stream.
int runCommand(const wchar_t* command);

// What the manifest of a run records.
struct RunManifest {
    std::string started, ended;  // UTC, ISO 8601
    const char* const* arguments = nullptr;  // the four, as given (UTF-8)
    std::wstring resultsFolder, appDataFolder;  // as resolved
    std::string outcome;  // "completed", or the action of the ERROR line
    std::vector<std::wstring> reports;  // names of the reports written
    LogCollection logs;
};
// The time now in UTC, ISO 8601 to the millisecond.
std::string utcNow();
// Writes the manifest "XEMB Run" into the results folder with the report
// writer. A manifest that cannot be written is said on standard output;
// nothing else changes.
void writeRunManifest(const RunManifest& manifest);
