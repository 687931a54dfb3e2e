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

bool isFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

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

// What became of one log.
struct Outcome {
    std::optional<std::string> left;  // why it is not collected
    bool collected = false;  // a whole copy lies in the results folder
    std::string kept;  // why a collected log could not be deleted
};

Outcome left(std::string why) {
    Outcome outcome;
    outcome.left = std::move(why);
    return outcome;
}

Outcome moveLog(const std::wstring& source, const std::wstring& name, const std::wstring& results,
                ResultFile* copied) {
    std::wstring target = joined(results, name);
    if (source.size() > kLongestCopyPath || target.size() > kLongestCopyPath)
        return left("its path is too long to copy");
    // From here on no program can write to the log: it is held open for
    // reading, sharing only reading and deletion. A program that holds it
    // open to write makes this open fail instead.
    win32::File guard(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!guard) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            return left("held by another program");
        return left(withError("it cannot be opened", error));
    }
    uint64_t size = 0;
    std::string sha256;
    if (!hashFile(guard.get(), &size, &sha256)) return left(withError("it cannot be read", GetLastError()));
    if (!isFolder(results)) return left("the results folder is gone");
    if (exists(target)) return left("its name is taken in the results folder");

    // /Y: COPY asks nothing, whatever COPYCMD says; the name is free.
    std::wstring copy = L"COPY /Y \"" + source + L"\" \"" + target + L"\" > NUL 2>&1";
    runCommand(copy.c_str());
    uint64_t copiedSize = 0;
    std::string copiedSha256;
    if (!exists(target)) return left("the copy failed");
    if (!hashFile(target, &copiedSize, &copiedSha256) || copiedSize != size ||
        copiedSha256 != sha256) {
        // A cut copy (a full disk) would pass for a whole log: it goes.
        DeleteFileW(target.c_str());
        return left(copiedSize < size ? "the copy was cut short" : "the copy differs from the log");
    }
    *copied = {name, size, sha256};

    std::wstring remove = L"DEL \"" + source + L"\" > NUL 2>&1";
    runCommand(remove.c_str());
    guard.reset();  // a log marked for deletion goes with the last handle
    Outcome outcome;
    outcome.collected = true;
    if (exists(source)) outcome.kept = "it could not be deleted; another program may hold it";
    return outcome;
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
    for (const wchar_t* source : kLogSources) {
        _snwprintf(logPath, 260, L"%ls%ls", appDataPath, source);
        std::wstring path = logPath;
        size_t cut = path.find_last_of(L'\\');
        std::wstring folder = path.substr(0, cut), pattern = path.substr(cut + 1);
        // Only what exists now is collected: a log that appears later stays.
        for (const WIN32_FIND_DATAW& entry : entriesMatching(folder, pattern)) {
            std::wstring name = entry.cFileName, log = joined(folder, name);
            Outcome outcome;
            ResultFile copied;
            if (!isRegularFile(entry))
                outcome.left = "it is not a regular file";
            else
                outcome = moveLog(log, name, resultsPath, &copied);
            if (outcome.collected) done.collected.push_back(copied);
            if (outcome.left) {
                allCollected = false;
                std::printf("Log not collected: %s (%s)\n", printable(log).c_str(),
                            outcome.left->c_str());
                done.left.push_back({log, *outcome.left});
            } else if (!outcome.kept.empty()) {
                std::printf("Log copied but not deleted: %s (%s)\n", printable(log).c_str(),
                            outcome.kept.c_str());
                done.left.push_back({log, "copied; " + outcome.kept});
            }
        }
    }
    return allCollected;
}
