// The run's pure parts, for the run's own files and their unit test: the
// checks of the command line, which names are logs and where they lie, the
// earlier-log check of the results folder, and the names the collection
// gives a log on its way.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "maker_folders.h"

// ------------------------------------------------------------ arguments

// The four arguments in the order the usage line gives them; the manifest
// names each "<name> as given".
inline constexpr const char* kArgumentNames[4] = {"DeviceId", "TargetId", "ResultsPath",
                                                  "AppDataDirectoryPath"};

// The arguments as given on the command line (UTF-8).
struct Arguments {
    const char* deviceId;
    const char* targetId;
    const char* resultsPath;
    const char* appDataPath;
};
// What the run goes on with once they are checked: TargetId, and the two
// paths as full paths of existing folders.
struct CheckedArguments {
    std::wstring targetId, resultsPath, appDataPath;
};
// Each widened argument, and each full path, fits in this many UTF-16
// units with its NUL.
inline constexpr int kArgumentUnits = 200;

// Outside input must never change what a command does. TargetId ends up
// unquoted in a command: no white space, control characters or what the
// interpreter reads as quoting, expansion, escape, redirection, piping or
// grouping.
bool isSafeTargetId(const std::wstring& text);
// The two paths reach no command (the collection copies through handles
// of its own) and may hold whatever a Windows name may, '%' and '!' among
// it; not a quote or a control character, which no Windows name holds and
// which would break the manifest's lines and the console's.
bool isPlainPath(const std::wstring& text);

// What the file system says of a path given on the command line: its full
// path as the folder the run starts in resolves it (empty when the system
// gives none), and whether that is an existing folder.
struct ResolvedPath {
    std::wstring full;
    bool isFolder = false;
};
// The file system's own answer (GetFullPathNameW, GetFileAttributesW).
ResolvedPath resolvePath(const std::wstring& path);

// The line (without its line end) that refuses arguments which cannot be
// used safely and whole, "<program>: ...", or none; then *checked holds
// them. `resolve` answers for each path.
std::optional<std::string> argumentRefusal(
    const char* program, const Arguments& given,
    const std::function<ResolvedPath(const std::wstring&)>& resolve, CheckedArguments* checked);

// ------------------------------------------------------------ logs

// The three sets of sync logs (shared with the launcher, which counts
// what a stopped run left).
using maker::kLogSources;
using maker::LogSource;

// Whether a file name matches a log pattern: a plain name, or
// <prefix>*<suffix>; case ignored, as the file system compares names.
bool matches(const std::wstring& name, const std::wstring& pattern);

// The collected logs are the only copies once their sources are deleted: a
// results folder that already holds one is refused, so a second run cannot
// replace it. The first regular file in it that a log pattern matches (the
// sources in order, each's names in plain order), or none.
std::optional<std::wstring> earlierLog(const std::wstring& resultsPath);

// Where a log lies while it is collected: a folder of ours inside the
// log's folder, under a name of ours. There it is out of the way of the
// programs that write the log by name, and no log pattern matches the
// folder or the name.
inline constexpr wchar_t kStagingFolder[] = L".dorvex-staging";
std::wstring stagingName(const std::wstring& logName);
// The log's own name back from a staging name; none for another name.
std::optional<std::wstring> logNameOfStaged(const std::wstring& name);

// Beside a staged log, once its copy is whole and kept: where that copy
// lies, so that a run ended before the log's deletion is not collected
// twice by the next one.
std::wstring copiedRecordName(const std::wstring& logName);
// The log's own name back from a record's name; none for another name.
std::optional<std::wstring> logNameOfRecord(const std::wstring& name);

// The folder of the results into which the logs that an ended run left
// staged are collected: they never take the names of this sync's logs.
inline constexpr wchar_t kEarlierRunFolder[] = L"From an earlier run";

// Where earlier versions of the collection made their copies until they
// were whole: a folder of ours in the results folder, and a name of ours
// (attempt 0, 1, ...). A run removes what such a run left there.
inline constexpr wchar_t kPartFolder[] = L".dorvex-parts";
std::wstring partCopyName(const std::wstring& logName, unsigned attempt);

// The form of a full path that the file system takes whole, whatever its
// length (\\?\C:\..., \\?\UNC\server\share\...); a path that has such a
// prefix already keeps it, and \\.\ becomes \\?\.
std::wstring longPathForm(const std::wstring& fullPath);
