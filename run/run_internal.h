// The log collection's pure parts, for the run's own files and their unit
// test: which names are logs, and the names the collection gives a log on
// its way.
#pragma once

#include <optional>
#include <string>

// Whether a file name matches a log pattern: a plain name, or
// <prefix>*<suffix>; case ignored, as the file system compares names.
bool matches(const std::wstring& name, const std::wstring& pattern);

// Where a log lies while it is collected: a folder of ours inside the
// log's folder, under a name of ours. There it is out of the way of the
// programs that write the log by name, and no log pattern matches the
// folder or the name.
inline constexpr wchar_t kStagingFolder[] = L".dorvex-staging";
std::wstring stagingName(const std::wstring& logName);
// The log's own name back from a staging name; none for another name.
std::optional<std::wstring> logNameOfStaged(const std::wstring& name);

// Where a copy lies in the results folder until it is whole and checked:
// a folder of ours there, and a name of ours (attempt 0, 1, ... gives
// other names when one is taken).
inline constexpr wchar_t kPartFolder[] = L".dorvex-parts";
std::wstring partCopyName(const std::wstring& logName, unsigned attempt);

// The form of a full path that the file system takes whole, whatever its
// length (\\?\C:\..., \\?\UNC\server\share\...); a path that has such a
// prefix already keeps it, and \\.\ becomes \\?\.
std::wstring longPathForm(const std::wstring& fullPath);
