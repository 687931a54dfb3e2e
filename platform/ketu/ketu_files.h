// The system log's files, for the library that writes them and for readers
// that find a process's records again (the launcher): where they lie, the
// record layout that ketu.h describes, and its escaping. Header-only, so a
// reader needs no KETU.dll.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32.h"

namespace ketu {

// The folder named by KETU_LOG_DIR, or else %APPDATA%\Ostrel\Logs (the
// user's application data folder when APPDATA is not set); empty when
// there is none. A variable set but empty counts as not set.
inline std::wstring logFolder() {
    std::optional<std::wstring> named = win32::environmentVariable(L"KETU_LOG_DIR");
    if (named && !named->empty()) return *named;
    std::optional<std::wstring> appData = win32::environmentVariable(L"APPDATA");
    if (appData && !appData->empty()) return win32::joined(*appData, L"Ostrel\\Logs");
    wchar_t folder[MAX_PATH];
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, folder)))
        return win32::joined(folder, L"Ostrel\\Logs");
    return {};
}

// "ketu.YYYY-MM-DD.log" for the day of a local time.
inline std::wstring logFileName(const SYSTEMTIME& day) {
    wchar_t name[32];
    _snwprintf(name, 32, L"ketu.%04u-%02u-%02u.log", day.wYear, day.wMonth, day.wDay);
    name[31] = 0;
    return name;
}

// Appends one record to a log file, opened for that record alone with full
// sharing (tests give less, as other loggers do): appending alone is not
// atomic across processes on every platform (Wine loses records), so the
// whole file is held while the record goes to its end. False when the file
// cannot be opened or written.
inline bool appendRecord(const std::wstring& path, const std::string& record,
                         DWORD disposition = OPEN_ALWAYS,
                         DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) {
    win32::File file(CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    OVERLAPPED whole{};
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        return false;
    LARGE_INTEGER zero{};
    DWORD written = 0;
    bool ok = SetFilePointerEx(file.get(), zero, nullptr, FILE_END) &&
              WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written,
                        nullptr) &&
              written == record.size();
    OVERLAPPED unlock{};
    UnlockFileEx(file.get(), 0, MAXDWORD, MAXDWORD, &unlock);
    return ok;
}

// A record's time field, YYYY-MM-DDThh:mm:ss.mmm: fields of the same width,
// so that two stamps compare as texts in time order.
inline std::string timeStamp(const SYSTEMTIME& t) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return stamp;
}

inline void escapeInto(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
}

// The text that escapeInto wrote; an unknown escape stays as it is.
inline std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out.push_back(c);
            continue;
        }
        switch (text[++i]) {
        case '\\': out.push_back('\\'); break;
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        default: out.push_back('\\'); out.push_back(text[i]);
        }
    }
    return out;
}

struct Record {
    std::string time;  // as timeStamp writes it
    unsigned long pid = 0;
    std::string sender, facility;
    int level = -1;
    std::string text;
};

// One line of a log file without its line end; none when it has not the
// six fields of a record.
inline std::optional<Record> parseRecord(std::string_view line) {
    std::string_view fields[5];
    for (auto& field : fields) {
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return std::nullopt;
        field = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    Record r;
    r.time = std::string(fields[0]);
    std::string pid(fields[1]), level(fields[4]);
    char* end = nullptr;
    r.pid = std::strtoul(pid.c_str(), &end, 10);
    if (pid.empty() || *end) return std::nullopt;
    r.level = static_cast<int>(std::strtol(level.c_str(), &end, 10));
    if (level.empty() || *end) return std::nullopt;
    r.sender = unescape(fields[2]);
    r.facility = unescape(fields[3]);
    r.text = unescape(line);
    return r;
}

// The records of one log file in its order, read while writers may go on
// appending (a last line without its line end is not yet whole and is left
// out); none when the file cannot be read. With `malformed`, every line
// that is no record goes there, a last line without its line end too (for
// a reader that knows the writers are done).
inline std::optional<std::vector<Record>> readRecords(
    const std::wstring& path, std::vector<std::string>* malformed = nullptr) {
    win32::File file(CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    std::vector<Record> records;
    size_t from = 0;
    for (size_t nl; (nl = bytes.find('\n', from)) != std::string::npos; from = nl + 1) {
        std::string_view line = std::string_view(bytes).substr(from, nl - from);
        if (auto r = parseRecord(line))
            records.push_back(std::move(*r));
        else if (malformed)
            malformed->emplace_back(line);
    }
    if (malformed && from < bytes.size()) malformed->push_back(bytes.substr(from));
    return records;
}

}  // namespace ketu
