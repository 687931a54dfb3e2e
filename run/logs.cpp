// Log collection: each log is copied by the command interpreter into the
// results folder, checked there byte for byte, and only then deleted.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "steps.h"
#include "win32.h"

namespace {

const wchar_t* const kLogSources[] = {
    L"\\Logs\\Tandrel\\OstrelTandrel.exe.00.log",
    L"\\Logs\\Hexlow\\OstrelQuorrinHelper.exe.00.log",
    L"\\Logs\\ketu.*.log",
};

// The longest path that COPY is given: Wine's COPY, given a longer source,
// writes the bytes into the working folder under a cut name and returns 0.
constexpr size_t kLongestCopyPath = MAX_PATH - 1;
// Logs moved together, each held open against writers meanwhile.
constexpr size_t kGroup = 32;

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

bool sameText(const wchar_t* a, int aLength, const wchar_t* b, int bLength) {
    return CompareStringOrdinal(a, aLength, b, bLength, TRUE) == CSTR_EQUAL;
}

bool matches(const std::wstring& name, const std::wstring& pattern) {
    size_t star = pattern.find(L'*');
    if (star == std::wstring::npos)
        return sameText(name.c_str(), static_cast<int>(name.size()), pattern.c_str(),
                        static_cast<int>(pattern.size()));
    size_t suffix = pattern.size() - star - 1;
    return name.size() >= star + suffix &&
           sameText(name.c_str(), static_cast<int>(star), pattern.c_str(), static_cast<int>(star)) &&
           sameText(name.c_str() + name.size() - suffix, static_cast<int>(suffix),
                    pattern.c_str() + star + 1, static_cast<int>(suffix));
}

std::string printable(const std::wstring& text) {
    return win32::toUtf8(text).value_or("(a path with no UTF-8 form)");
}

std::string withError(const char* what, DWORD error) {
    return std::string(what) + " (Win32 error " + std::to_string(error) + ")";
}

// One log on its way: held against writers from the hash on, until its
// source is deleted.
struct Move {
    std::wstring source, name, target;
    win32::File guard;
    ResultFile copy;
    std::optional<std::string> left;  // why it is not collected
    std::string kept;  // why a collected log could not be deleted
};

// Opens and hashes the log, or says why it stays.
void prepare(Move& m, const std::wstring& results) {
    m.target = joined(results, m.name);
    // A name is outside input too: inside double quotes the interpreter
    // still expands %NAME% (and !NAME! under delayed expansion), so COPY
    // and DEL would name another file.
    if (m.name.find_first_of(L"%!") != std::wstring::npos) {
        m.left = "its name holds '%' or '!', which the command interpreter would expand";
        return;
    }
    if (m.source.size() > kLongestCopyPath || m.target.size() > kLongestCopyPath) {
        m.left = "its path is too long to copy";
        return;
    }
    // From here on no program can write to the log: it is held open for
    // reading, sharing only reading and deletion. A program that holds it
    // open to write makes this open fail instead.
    m.guard = win32::File(CreateFileW(m.source.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m.guard) {
        DWORD error = GetLastError();
        m.left = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
                     ? "held by another program"
                     : withError("it cannot be opened", error);
        return;
    }
    m.copy.name = m.name;
    if (!hashFile(m.guard.get(), &m.copy.size, &m.copy.sha256))
        m.left = withError("it cannot be read", GetLastError());
    else if (exists(m.target))
        m.left = "its name is taken in the results folder";
}

// One interpreter run per group of commands: starting the interpreter
// costs far more than a COPY of a log. A command line holds 8191 units.
void runJoined(const std::vector<std::wstring>& commands) {
    std::wstring line;
    for (const std::wstring& command : commands) {
        if (!line.empty() && line.size() + 3 + command.size() > 4000) {
            runCommand(line.c_str());
            line.clear();
        }
        line += (line.empty() ? L"" : L" & ") + command;
    }
    if (!line.empty()) runCommand(line.c_str());
}

// Moves a group of logs: each is copied, checked by size and SHA-256 in
// the results folder, and only then deleted.
void moveGroup(std::vector<Move>& group, const std::wstring& results) {
    for (Move& m : group)
        if (!m.left) prepare(m, results);
    // A results folder that went away would make COPY write a file of its
    // name: nothing is copied then.
    if (!isFolder(results))
        for (Move& m : group)
            if (!m.left) m.left = "the results folder is gone";
    std::vector<std::wstring> copies;
    for (Move& m : group)
        if (!m.left)  // /Y: COPY asks nothing, whatever COPYCMD says; the name is free
            copies.push_back(L"COPY /Y \"" + m.source + L"\" \"" + m.target + L"\" > NUL 2>&1");
    runJoined(copies);
    std::vector<std::wstring> deletes;
    for (Move& m : group) {
        if (m.left) continue;
        uint64_t size = 0;
        std::string sha256;
        if (!exists(m.target)) {
            m.left = "the copy failed";
        } else if (!hashFile(m.target, &size, &sha256) || size != m.copy.size ||
                   sha256 != m.copy.sha256) {
            // A cut copy (a full disk) would pass for a whole log: it goes.
            DeleteFileW(m.target.c_str());
            m.left = size < m.copy.size ? "the copy was cut short" : "the copy differs from the log";
        } else {
            deletes.push_back(L"DEL \"" + m.source + L"\" > NUL 2>&1");
        }
    }
    runJoined(deletes);
    for (Move& m : group) {
        m.guard.reset();  // a log marked for deletion goes with the last handle
        if (!m.left && exists(m.source))
            m.kept = "it could not be deleted; another program may hold it";
    }
}

struct AlgorithmTraits {
    using Handle = BCRYPT_ALG_HANDLE;
    static Handle invalid() { return nullptr; }
    static bool isInvalid(Handle h) { return h == nullptr; }
    static void close(Handle h) { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashTraits {
    using Handle = BCRYPT_HASH_HANDLE;
    static Handle invalid() { return nullptr; }
    static bool isInvalid(Handle h) { return h == nullptr; }
    static void close(Handle h) { BCryptDestroyHash(h); }
};

}  // namespace

std::vector<WIN32_FIND_DATAW> entriesMatching(const std::wstring& folder,
                                              const std::wstring& pattern) {
    std::vector<WIN32_FIND_DATAW> entries;
    WIN32_FIND_DATAW entry;
    // No short names: a pattern matches the names as they are shown.
    win32::Find find(FindFirstFileExW(joined(folder, pattern).c_str(), FindExInfoBasic, &entry,
                                      FindExSearchNameMatch, nullptr, 0));
    if (!find) return entries;
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L".." && matches(name, pattern)) entries.push_back(entry);
    } while (FindNextFileW(find.get(), &entry));
    std::sort(entries.begin(), entries.end(),
              [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
                  return std::wcscmp(a.cFileName, b.cFileName) < 0;
              });
    return entries;
}

bool isFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isRegularFile(const WIN32_FIND_DATAW& entry) {
    // A link is no log: DEL of a link of the host deletes what it points to.
    return !(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                       FILE_ATTRIBUTE_DEVICE));
}

bool hashFile(HANDLE file, uint64_t* size, std::string* sha256) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    win32::ScopedHandle<AlgorithmTraits> algorithm;
    win32::ScopedHandle<HashTraits> hash;
    if (BCryptOpenAlgorithmProvider(algorithm.receive(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
        BCryptCreateHash(algorithm.get(), hash.receive(), nullptr, 0, nullptr, 0, 0) < 0)
        return false;
    std::vector<unsigned char> buffer(1 << 16);
    uint64_t total = 0;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            return false;
        if (n == 0) break;
        if (BCryptHashData(hash.get(), buffer.data(), n, 0) < 0) return false;
        total += n;
    }
    unsigned char digest[32];
    if (BCryptFinishHash(hash.get(), digest, sizeof digest, 0) < 0) return false;
    static const char kHex[] = "0123456789abcdef";
    sha256->clear();
    for (unsigned char byte : digest) {
        sha256->push_back(kHex[byte >> 4]);
        sha256->push_back(kHex[byte & 15]);
    }
    *size = total;
    return true;
}

bool hashFile(const std::wstring& path, uint64_t* size, std::string* sha256) {
    win32::File file(CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && hashFile(file.get(), size, sha256);
}

bool moveLogs(const wchar_t* appDataPath, const wchar_t* resultsPath, LogCollection* collection) {
    wprintf(L"Collecting Sync Logs \n");
    std::fflush(stdout);
    LogCollection local;
    LogCollection& done = collection ? *collection : local;
    wchar_t logPath[260];
    std::memset(logPath, 0, sizeof logPath);
    bool allCollected = true;
    auto report = [&](const Move& m) {
        if (!m.left) done.collected.push_back(m.copy);
        if (m.left) {
            allCollected = false;
            std::printf("Log not collected: %s (%s)\n", printable(m.source).c_str(),
                        m.left->c_str());
            done.left.push_back({m.source, *m.left});
        } else if (!m.kept.empty()) {
            std::printf("Log copied but not deleted: %s (%s)\n", printable(m.source).c_str(),
                        m.kept.c_str());
            done.left.push_back({m.source, "copied; " + m.kept});
        }
    };
    for (const wchar_t* source : kLogSources) {
        _snwprintf(logPath, 260, L"%ls%ls", appDataPath, source);
        std::wstring path = logPath;
        size_t cut = path.find_last_of(L'\\');
        std::wstring folder = path.substr(0, cut), pattern = path.substr(cut + 1);
        // Only what exists now is collected: a log that appears later stays.
        std::vector<WIN32_FIND_DATAW> entries = entriesMatching(folder, pattern);
        for (size_t at = 0; at < entries.size();) {
            std::vector<Move> group;
            for (; at < entries.size() && group.size() < kGroup; ++at) {
                Move m;
                m.name = entries[at].cFileName;
                m.source = joined(folder, m.name);
                if (!isRegularFile(entries[at])) m.left = "it is not a regular file";
                group.push_back(std::move(m));
            }
            moveGroup(group, resultsPath);
            for (const Move& m : group) report(m);
        }
    }
    return allCollected;
}
