// The run's own header of its steps and what they share: the working
// folder, the logging switches, the sync start, the log collection, the
// command interpreter and the manifest. Every step returns true for
// success. The run's pure parts are in run_internal.h.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform_checks.h"
#include "win32.h"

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
    std::vector<PlatformChecks> platform;  // on the logs' volume, then the results'

    std::vector<ResultFile> collected;  // copies checked in the results folder
    std::vector<LeftLog> left;  // logs that stay, copied or not
    // Named but no failure: folders named like logs, left untouched, and
    // logs whose copy an ended run left whole, deleted instead of copied.
    std::vector<LeftLog> passedBy;
    bool noneFound = false;  // no log at all in any of the three sets
    std::wstring searched;  // then: the folder that was searched
    std::string notCollected;  // why no log was collected at all, if so
    // Called once each log is done: its checked copy, or the log that
    // stays, or both; the run's journal keeps them as they come. A copy
    // told by onCopy before is not told again.
    std::function<void(const ResultFile* copied, const LeftLog* left)> onLog;
    // Called with the checked copy of a log that is to be deleted, before
    // the copy is kept: the run's account lists it before the log can go,
    // so that the record beside a staged log that a run ended after its
    // copy was kept is borne out by that run's journal.
    std::function<void(const ResultFile& copy)> onCopy;
    // Asked before the first log of each set and then every few logs:
    // true ends the collection there, the logs not yet begun left where
    // they are.
    std::function<bool()> stopAsked;
    // Called once each set is done: the run flushes its journal there.
    std::function<void()> onSetDone;
};

// Moves the three sets of sync logs from below appDataPath into
// resultsPath (both full paths), file by file: a log is deleted only once
// a copy with the same bytes lies in resultsPath under its own name, and
// only through a handle of the file that was read. A log that another
// program writes to is copied as it stands and stays. Each log that exists
// but is not collected is recorded with its reason; then the step fails,
// as it does when no log is found at all. A set that does not exist is no
// failure. The step prints only its own line.
bool moveLogs(const wchar_t* appDataPath, const wchar_t* resultsPath,
              LogCollection* collection = nullptr);
// The collection's checks before it touches a log: in the logs' staging
// folder (<appDataPath>\Logs\.dorvex-staging) and in the results folder,
// each into `done`. Why every log is to be copied and left in place, or "".
std::string checkCollectionPlatform(const wchar_t* appDataPath, const wchar_t* resultsPath,
                                    std::vector<PlatformChecks>* done);

// Takes, for the rest of the process's life, the lock of each folder (one
// lock per folder however it is spelt or linked to). None when all are
// held; else the folder whose lock was not taken, and the locks taken are
// kept: `error` 0 when another Dorvex run holds it, else the Win32 error
// that kept it from being taken. `make` stands for CreateMutexW(nullptr,
// FALSE, name) where a test needs an answer the system does not give.
struct LockRefusal {
    std::wstring folder;
    DWORD error = 0;
    bool operator==(const LockRefusal& o) const { return folder == o.folder && error == o.error; }
};
using MutexMaker = std::function<HANDLE(const std::wstring& name)>;
std::optional<LockRefusal> holdRunFolders(const std::vector<std::wstring>& folders,
                                          const MutexMaker& make = nullptr);

// The entries (files and folders) of a folder whose names match a pattern
// of the form <prefix>*<suffix> or a plain name, case ignored, in plain
// order of their names.
std::vector<WIN32_FIND_DATAW> entriesMatching(const std::wstring& folder,
                                              const std::wstring& pattern);
bool isRegularFile(const WIN32_FIND_DATAW& entry);

// Runs a command through the command interpreter in the working directory
// and returns its status (-1 when the interpreter cannot start). Standard
// output is flushed first: the child writes to the same stream.
int runCommand(const wchar_t* command);
// A command the run started through the interpreter, as the manifest
// gives it: its command line, its status, its time and when it began.
struct CommandRecord {
    std::wstring line;
    int status = 0;
    double seconds = 0;
    std::string begun;  // UTC, ISO 8601
};
// From now on each command, once it returns, goes to `record`; none: to
// nothing.
void recordCommands(std::function<void(const CommandRecord&)> record);
// The manifest's line of the n-th command: "Command <n>: <line> (exit
// status <s>, <seconds> s, begun <UTC>)".
std::string commandLine(size_t n, const CommandRecord& command);

// One step of the run as the manifest gives it: "<action>: <state> in
// <seconds> s".
struct StepRecord {
    std::string action;  // as in the run's ERROR lines
    std::string state;  // "completed", "failed", "stopped", "raised an exception"
    double seconds = 0;
    std::string begun = "";  // UTC, ISO 8601; none in records made without a clock
};
// A folder of the maker's that the run looks for.
struct MakersFolder {
    std::string role;  // "Device-support folder", "Sync library folder"
    std::wstring path;  // empty when the system gives no common program files folder
    bool exists = false;
};
// What the manifest of a run records, in the order it gives it.
struct RunManifest {
    std::string version;  // Dorvex's build identity
    std::string started, ended;  // UTC, ISO 8601, with the machine's offset
    std::wstring computer, user;
    // What identifies the machine and its user (manifest::kIdentity...), as
    // {what, value}: written as the manifest's "Identity" lines.
    std::vector<std::pair<std::string, std::string>> identity;
    std::string windows;  // version and build
    std::string bitness;  // "32-bit", or "64-bit" (this 32-bit program through WOW64)
    std::vector<std::string> arguments;  // the four, as given (UTF-8)
    std::wstring resultsFolder, appDataFolder;  // as resolved
    std::vector<MakersFolder> makersFolders;
    // The files that lay below the results folder before the run, by their
    // path below it, with their sizes (no hash: they are not the run's).
    std::vector<ResultFile> before;
    std::vector<StepRecord> steps;
    std::vector<CommandRecord> commands;  // in the order they ran
    std::string outcome;  // "completed", "failed to <action>", or the exception
    int64_t result = 0;  // the run's result
    std::vector<ResultFile> reports;  // the reports written, hashed
    std::vector<LeftLog> unreadable;  // reports written that could not be hashed
    LogCollection logs;
    // At the run's end, for the manifest's summary: the logs that lie below
    // the app-data folder's Logs, and whether the results folder holds the
    // maker's Logs folders (the two paths swapped).
    unsigned logsLeftBelow = 0;
    bool resultsHoldMakersLogs = false;
    // The journal (manifest::kJournalFileName) while the run goes: kept
    // once made, and why not when it could not be made or written.
    bool journalKept = false;
    std::string journalWhy;
    // While a JournalHold keeps it open: its handle, and whether lines
    // were written through it since its last flush.
    HANDLE journalHeld = nullptr;
    bool journalUnflushed = false;
};
// The time now in UTC, ISO 8601 to the millisecond, with the machine's
// offset from UTC: "2026-12-24T21:31:53.123Z (local time UTC+01:00)".
std::string utcNow();
// Fills in what the manifest says of the machine: Dorvex's build, the
// computer, Windows, the user and the maker's folders.
void describeMachine(RunManifest* manifest);
// The manifest's text (UTF-8, the layout of manifest_format.h): the
// summary block (run_summary.h), then the body. A name without a UTF-8
// form is shown with U+FFFD, on a line of its own.
std::string runManifestText(const RunManifest& manifest);
// The manifest's text below its summary block.
std::string runManifestBody(const RunManifest& manifest);
// The logs below an app-data folder, as the collection's patterns count
// them.
unsigned logsBelow(const wchar_t* appDataPath);
// The files below the results folder as they lie before the run writes
// anything, into manifest->before.
void noteFilesBefore(RunManifest* manifest);
// Starts the journal in the results folder with what the manifest says
// first (the machine, the arguments, the folders).
void openJournal(RunManifest& manifest);
// Appends lines to the journal and flushes them; nothing without one.
// While a JournalHold keeps it open they are written through its handle
// and flushed with the next flushJournal.
void journal(RunManifest& manifest, const std::string& lines);
// Keeps the journal open for a step that journals many lines one after
// another (a line for each log): each is in the system's hands once
// written, so a run ended by force loses none, and they reach the disk
// with each flushJournal and the hold's end, so a machine switched off
// loses at most the lines since. Without it the journal is held only
// while a line is written.
class JournalHold {
public:
    explicit JournalHold(RunManifest& manifest);
    ~JournalHold();
    JournalHold(const JournalHold&) = delete;
    JournalHold& operator=(const JournalHold&) = delete;

private:
    RunManifest& manifest_;
    win32::File file_;
};
// Flushes what was journaled through the held journal since its last
// flush; nothing when none is held or nothing came.
void flushJournal(RunManifest& manifest);
// The manifest's line of a step: "Step <action>: <state> in <seconds> s".
std::string stepLine(const StepRecord& step);
// The manifest's lines of one log: its copy's hash and size, and the line
// of a log that stays.
std::string logLines(const ResultFile* copied, const LeftLog* left);
// Hashes the reports named, writes the manifest (manifest::kFileName) into the results
// folder whole or not at all: under a name of ours, flushed, its size
// checked, then renamed over the final name; then its checksum
// (manifest::kChecksumFileName) the same way, and removes the journal
// through its handle. Empty when written, else why not: the journal then
// stays as the run's account, and a manifest whose checksum could not be
// written is removed again.
std::string writeRunManifest(RunManifest& manifest, const std::vector<std::wstring>& reports);
// A report once written: its name, hash and size into the journal; nothing
// when it cannot be read.
void journalReport(RunManifest& manifest, const std::wstring& name);
// The run's end: its outcome and result, and the machine as it is now,
// then the manifest written (writeRunManifest); when it cannot be, the
// system log says why. Whether it and its checksum stand whole.
bool endRunManifest(RunManifest& manifest, const std::vector<std::wstring>& reports,
                    const std::string& outcome, int64_t result);
