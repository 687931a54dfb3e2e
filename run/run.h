// The diagnostic run: the command line, the fixed sequence of steps, and
// the commands that switch sync logging, start and await the sync, and
// collect its logs. Every step returns true for success.
#pragma once

#include <cwchar>
#include <string>
#include <vector>

// The main program: checks the arguments (DeviceId TargetId ResultsPath
// AppDataDirectoryPath, as UTF-8), runs the steps in order and returns 0
// for a completed run, 1 for a run that stopped.
int runDiagnostics(int argc, const char* const* argv);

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
// Moves the three sets of sync logs from below appDataPath into
// resultsPath. Only regular files are collected; a set any of whose names
// is already taken in resultsPath is left where it is; a log is deleted
// only once its copy succeeded into a results folder that exists.
bool moveLogs(const wchar_t* appDataPath, const wchar_t* resultsPath);

// The names of the regular files (no folders) that a path or a pattern
// such as <folder>\ketu.*.log names.
std::vector<std::wstring> regularFilesMatching(const wchar_t* pattern);

// Runs a command through the command interpreter in the working directory
// and returns its status (-1 when the interpreter cannot start). Standard
// output is flushed first: the child writes to the same stream.
int runCommand(const wchar_t* command);
