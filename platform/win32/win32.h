// Win32 helpers shared by every binary of ours (Zv, Brindel, KETU, the
// system, the launcher, the stand-ins and the test helpers). It is no
// wrapper of the platform: code calls Win32 directly wherever one call
// does the job; what would otherwise be written twice lives here.
// Header-only. Using it adds no dependency to a binary, except that a
// binary using the SHA-256 helpers (openSha256, Sha256, hashFile) links
// bcrypt, and one asking for the common program files folder links shell32.
//
// What it offers:
//  - ScopedHandle<Traits>: one owner for files, kernel objects (processes,
//    threads, pipes, jobs), find handles, registry keys, loaded modules,
//    LocalFree blocks and BCrypt algorithms and hashes; movable, not
//    copyable, with one notion of "invalid" per kind;
//  - strict toUtf8 / toWide: none for text that has no form in the other
//    encoding (a lone surrogate, bytes that are no UTF-8), never U+FFFD;
//    printable: UTF-8 for display, U+FFFD for each lone surrogate;
//  - case-insensitive comparison as the file system compares names
//    (sameText, endsWithText);
//  - the full path of a module, whatever its length;
//  - paths: a file's name, its folder, a folder joined with a name, the
//    full path, exists, isFolder, the final path of a handle, the common
//    program files folder;
//  - a file read whole up to a limit (readWhole), and a file written whole
//    or not at all (WholeFile, writeWhole);
//  - writing all of a buffer or failing with the error (writeAll);
//  - renaming and deleting a file through its handle;
//  - confinement: an entry of a folder of ours opened, or deleted, only
//    when it is that folder's own regular file (or real folder), never
//    through a link (Inside, inside, openInside, deleteInside,
//    folderInside);
//  - SHA-256: the size and digest of a file (hashFile), of bytes in memory
//    (sha256OfText), and a digest of bytes as they pass (Sha256);
//  - random bytes from the system's generator (randomBytes);
//  - the system's message text for a Win32 error, and errorText
//    ("Win32 error 5: Access is denied."; a failure that set none says so);
//  - an environment variable's value, whatever its length;
//  - this process's identity (processIdentity), and the name of the lock
//    that keeps a second Dorvex run out of a folder (runLockName).
#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace win32 {

// ------------------------------------------------------------ handle owners

template <typename Traits>
class ScopedHandle {
public:
    using Handle = typename Traits::Handle;

    ScopedHandle() = default;
    explicit ScopedHandle(Handle handle) : handle_(handle) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    Handle get() const { return handle_; }
    bool valid() const { return !Traits::isInvalid(handle_); }
    explicit operator bool() const { return valid(); }
    // Gives up ownership without closing.
    Handle release() {
        Handle h = handle_;
        handle_ = Traits::invalid();
        return h;
    }
    // Keeps the thread's last error: a caller that reads it after a
    // failure reads that failure's, not the close's.
    void reset(Handle handle = Traits::invalid()) {
        if (valid()) {
            const DWORD error = GetLastError();
            Traits::close(handle_);
            SetLastError(error);
        }
        handle_ = handle;
    }
    // For calls that return a handle through a pointer (RegOpenKeyExW).
    Handle* receive() {
        reset();
        return &handle_;
    }

private:
    Handle handle_ = Traits::invalid();
};

// Files: CreateFileW gives INVALID_HANDLE_VALUE when it fails; no valid
// handle is ever null. Both count as invalid.
struct FileTraits {
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static bool isInvalid(Handle h) { return h == INVALID_HANDLE_VALUE || h == nullptr; }
    static void close(Handle h) { CloseHandle(h); }
};

// Other kernel objects: CreateProcessW, CreatePipe, CreateJobObjectW and
// OpenProcess give null when they fail. INVALID_HANDLE_VALUE is the current
// process's pseudo handle, never closed, so it counts as invalid too.
struct KernelObjectTraits {
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static bool isInvalid(Handle h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
    static void close(Handle h) { CloseHandle(h); }
};

struct FindTraits {
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static bool isInvalid(Handle h) { return h == INVALID_HANDLE_VALUE || h == nullptr; }
    static void close(Handle h) { FindClose(h); }
};

struct RegistryKeyTraits {
    using Handle = HKEY;
    static Handle invalid() { return nullptr; }
    static bool isInvalid(Handle h) { return h == nullptr; }
    static void close(Handle h) { RegCloseKey(h); }
};

struct ModuleTraits {
    using Handle = HMODULE;
    static Handle invalid() { return nullptr; }
    static bool isInvalid(Handle h) { return h == nullptr; }
    static void close(Handle h) { FreeLibrary(h); }
};

template <typename T>
struct LocalTraits {
    using Handle = T*;
    static Handle invalid() { return nullptr; }
    static bool isInvalid(Handle h) { return h == nullptr; }
    static void close(Handle h) { LocalFree(h); }
};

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

using File = ScopedHandle<FileTraits>;
using KernelObject = ScopedHandle<KernelObjectTraits>;  // processes, threads, pipes, jobs
using Find = ScopedHandle<FindTraits>;
using RegistryKey = ScopedHandle<RegistryKeyTraits>;
using Module = ScopedHandle<ModuleTraits>;
template <typename T>
using Local = ScopedHandle<LocalTraits<T>>;
using Algorithm = ScopedHandle<AlgorithmTraits>;  // BCrypt
using Hash = ScopedHandle<HashTraits>;  // BCrypt

// ------------------------------------------------------------ UTF-8, UTF-16

// The UTF-8 form of UTF-16 text, or none when it holds a lone surrogate.
inline std::optional<std::string> toUtf8(std::wstring_view text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                            static_cast<int>(text.size()), &out[0], n, nullptr, nullptr) != n)
        return std::nullopt;
    return out;
}

// The UTF-16 form of UTF-8 text, or none when it is no valid UTF-8.
inline std::optional<std::wstring> toWide(std::string_view text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                            static_cast<int>(text.size()), &out[0], n) != n)
        return std::nullopt;
    return out;
}

// UTF-8 for display: each lone surrogate shows as U+FFFD, the rest as it
// is. Never for a text that must read back: toUtf8 tells those apart.
inline std::string printable(std::wstring_view text) {
    std::wstring whole(text);
    for (size_t i = 0; i < whole.size(); ++i) {
        wchar_t c = whole[i];
        bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && i + 1 < whole.size() && whole[i + 1] >= 0xDC00 && whole[i + 1] <= 0xDFFF)
            ++i;  // a pair
        else if (high || low)
            whole[i] = 0xFFFD;
    }
    return toUtf8(whole).value_or(std::string());
}

// ------------------------------------------------------------ comparing names

// Whether two texts are the same with case ignored, as the file system
// compares names (ordinal, not the user's language).
inline bool sameText(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether `text` ends with `end`, case ignored the same way.
inline bool endsWithText(std::wstring_view text, std::wstring_view end) {
    return text.size() >= end.size() && sameText(text.substr(text.size() - end.size()), end);
}

// ------------------------------------------------------------ module paths

// The full path of a module (none: the program file), growing the buffer
// until it fits; empty when the system gives none.
inline std::wstring modulePath(HMODULE module = nullptr) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};  // longer than any Win32 path
        path.resize(path.size() * 2);
    }
}

// The part of a path after its last separator.
inline std::wstring fileNameOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The folder part of a path, without its last separator (but "C:\" keeps
// its own); empty when the path has no separator.
inline std::wstring folderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    return path.substr(0, slash > 0 && path[slash - 1] == L':' ? slash + 1 : slash);
}

// A name in a folder: one separator between them, so a drive's root
// ("C:\") keeps its own; the name alone when the folder is empty.
inline std::wstring joined(std::wstring_view folder, std::wstring_view name) {
    std::wstring out(folder);
    if (!out.empty() && out.back() != L'\\' && out.back() != L'/') out.push_back(L'\\');
    out.append(name);
    return out;
}

// The full path of a path as the working folder resolves it, whatever its
// length; empty when the system gives none.
inline std::wstring fullPath(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    DWORD written = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    if (written == 0 || written >= n) return {};
    full.resize(written);
    return full;
}

// Whether anything (a file, a folder, a device) answers to the path.
inline bool exists(const wchar_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}
inline bool exists(const std::wstring& path) { return exists(path.c_str()); }

// Whether the path names a folder (a link to one included).
inline bool isFolder(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
inline bool isFolder(const std::wstring& path) { return isFolder(path.c_str()); }

// The path of an open file or folder as the file system names it (links
// resolved: a link's handle names its target); empty when it names none
// (Wine names no path of MAX_PATH units or more).
inline std::wstring finalPath(HANDLE file) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(file, &path[0], static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
}

// The same for a file or folder by its path, opened to read its
// attributes alone, sharing everything.
inline std::wstring finalPath(const std::wstring& path) {
    File handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return handle ? finalPath(handle.get()) : L"";
}

// The whole of a file of at most `limit` bytes, read through its handle
// from where it stands; false when it is larger (ERROR_FILE_TOO_LARGE) or
// cannot be read (GetLastError says why).
inline bool readWhole(HANDLE file, size_t limit, std::string* text) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return false;
    if (static_cast<uint64_t>(size.QuadPart) > limit) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    text->assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (text->empty()) return true;
    if (!ReadFile(file, &(*text)[0], static_cast<DWORD>(text->size()), &got, nullptr)) return false;
    if (got == text->size()) return true;
    SetLastError(ERROR_SUCCESS);  // short (the file shrank): no error of the system's
    return false;
}
// The same by its path, shared with a program that writes it.
inline std::optional<std::string> readWhole(const std::wstring& path, size_t limit) {
    File file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr));
    std::string text;
    if (!file || !readWhole(file.get(), limit, &text)) return std::nullopt;
    return text;
}

// <common program files>\<sub> as SHGetFolderPathAndSubDirW names it
// (the folder itself without `sub`); none when the system has no such
// folder or `sub` names no folder there.
inline std::optional<std::wstring> commonProgramFiles(const wchar_t* sub = nullptr) {
    wchar_t folder[MAX_PATH + 1] = {};
    if (SHGetFolderPathAndSubDirW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT,
                                  sub, folder) < 0)
        return std::nullopt;
    return std::wstring(folder);
}

// The same for a message: "<common program files>" stands for a common
// folder the system does not name, and `sub` need not exist.
inline std::wstring commonProgramFilesShown(const wchar_t* sub) {
    return joined(commonProgramFiles().value_or(L"<common program files>"), sub);
}

// ------------------------------------------------------------ a file by its handle

// Writes all `size` bytes in one call (at `at`, when given); false with
// the last error set: the system's, or ERROR_SUCCESS for a write that
// came short without one (errorText words it as such).
inline bool writeAll(HANDLE file, const void* data, DWORD size, OVERLAPPED* at = nullptr) {
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, at)) return false;
    if (written == size) return true;
    SetLastError(ERROR_SUCCESS);
    return false;
}

// Renames the file of a handle (opened with DELETE) to a full path, plain
// or in the \\?\ or \\.\ form; over an existing file only when `replace`.
inline bool renameThrough(HANDLE file, const std::wstring& to, bool replace) {
    // The platform wants a path of its own form here: \??\ before it.
    // \\?\ and \\.\ (the device form) name the same as \??\.
    const bool device = to.rfind(L"\\\\?\\", 0) == 0 || to.rfind(L"\\\\.\\", 0) == 0;
    std::wstring target = device                      ? L"\\??\\" + to.substr(4)
                          : to.rfind(L"\\\\", 0) == 0 ? L"\\??\\UNC\\" + to.substr(2)
                                                      : L"\\??\\" + to;
    std::vector<unsigned char> block(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.c_str(), target.size() * sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, info,
                                      static_cast<DWORD>(block.size())) != 0;
}

// The same, never over an existing file.
inline bool renameWithoutReplacing(HANDLE file, const std::wstring& to) {
    return renameThrough(file, to, false);
}

// Marks the file of a handle (opened with DELETE) to go with its last
// handle, or no longer.
inline bool markForDeletion(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO info{static_cast<BOOLEAN>(deleted)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

// Deletes the file of a handle (opened with DELETE). Where the system can
// (POSIX semantics, Windows 10 and later), its name goes at once though
// another program still holds it (*posix true); elsewhere it goes with the
// last handle.
inline bool deleteThrough(HANDLE file, bool* posix = nullptr) {
    constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    struct {
        DWORD flags;
    } disposition{0x1 |
                  0x2};  // FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
    bool done = SetFileInformationByHandle(file, kFileDispositionInfoEx, &disposition,
                                           sizeof disposition) != 0;
    if (posix) *posix = done;
    return done || markForDeletion(file, true);
}

// ------------------------------------------------------------ confinement

// A folder that the run or the launcher changes entries of: the path its
// entries are opened by, and its path as the file system names it. An
// entry is its own only when the file system names that entry by this
// final path and the entry's name: a link (Wine lists a link of the host
// as a plain file and opens its target; Windows marks one as a reparse
// point) is named by its target instead.
struct Inside {
    std::wstring path;
    std::wstring final;  // empty: unknown, and then no entry is its own
    explicit operator bool() const { return !final.empty(); }
};

// A folder given by its path (followed where it leads: the folder itself
// is the one asked for).
inline Inside inside(const std::wstring& path) { return {path, finalPath(path)}; }

// The last error of an entry that is there but not the folder's own.
inline constexpr DWORD kNotOwnEntry = ERROR_CANT_ACCESS_FILE;

// Whether an open handle is the entry `name` of `folder` itself: not a
// link or a device, a regular file (a real folder when `folderKind`), and
// named by the folder's final path and its name. False with the last
// error kNotOwnEntry when it is not, or the system's when that cannot be
// told (Wine names no path of MAX_PATH units or more).
inline bool isOwnEntry(HANDLE handle, const Inside& folder, const std::wstring& name,
                       bool folderKind) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!folder) {
        SetLastError(ERROR_BAD_PATHNAME);
        return false;
    }
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info))
        return false;
    DWORD a = info.FileAttributes;
    std::wstring named;
    if (!(a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) &&
        bool(a & FILE_ATTRIBUTE_DIRECTORY) == folderKind) {
        named = finalPath(handle);
        if (named.empty()) return false;
        if (sameText(named, joined(folder.final, name))) return true;
    }
    SetLastError(kNotOwnEntry);
    return false;
}

// Opens the existing entry `name` of `folder` without following a link,
// only when it is the folder's own (see isOwnEntry); else none, with the
// last error the open's or isOwnEntry's.
inline File openInside(const Inside& folder, const std::wstring& name, DWORD access, DWORD share,
                       bool folderKind = false) {
    File handle(CreateFileW(
        joined(folder.path, name).c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | (folderKind ? FILE_FLAG_BACKUP_SEMANTICS : 0),
        nullptr));
    if (handle && !isOwnEntry(handle.get(), folder, name, folderKind)) {
        DWORD error = GetLastError();
        handle.reset();
        SetLastError(error);
    }
    return handle;
}

// Deletes the regular file `name` of `folder` through a handle of it,
// only when it is the folder's own; the last error says why not.
inline bool deleteInside(const Inside& folder, const std::wstring& name) {
    File file =
        openInside(folder, name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    return file && deleteThrough(file.get());
}

// The sub-folder `name` of `folder` when it is a real folder of its own,
// not a link or a file; none else (kNotOwnEntry, or the open's error).
inline std::optional<Inside> folderInside(const Inside& folder, const std::wstring& name) {
    File handle =
        openInside(folder, name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true);
    if (!handle) return std::nullopt;
    return Inside{joined(folder.path, name), finalPath(handle.get())};
}

// Removes the folder `f` once it is empty, through a handle of it, only
// when that handle is a real folder (no link) that the file system names
// by f.final; false else, or while it holds anything.
inline bool removeEmptyFolder(const Inside& f) {
    if (!f) return false;
    File handle(CreateFileW(f.path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!handle ||
        !GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof info))
        return false;
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !sameText(finalPath(handle.get()), f.final)) {
        SetLastError(kNotOwnEntry);
        return false;
    }
    return deleteThrough(handle.get());
}

// ------------------------------------------------------------ file digests

// The system's SHA-256 provider, opened; invalid when it has none. One
// provider serves any number of digests.
inline Algorithm openSha256() {
    Algorithm algorithm;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(algorithm.receive(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        algorithm.reset();
    return algorithm;
}

// Bytes from the system's random number generator (its CSPRNG); false
// when it gives none. Links bcrypt.
inline bool randomBytes(unsigned char* out, size_t n) {
    return BCRYPT_SUCCESS(
        BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// One SHA-256 over bytes as they pass, with their count: a copy is hashed
// while it is written.
class Sha256 {
public:
    explicit Sha256(BCRYPT_ALG_HANDLE algorithm) {
        ok_ = algorithm && BCRYPT_SUCCESS(BCryptCreateHash(algorithm, hash_.receive(), nullptr, 0,
                                                           nullptr, 0, 0));
    }
    // False once any bytes could not be hashed.
    bool add(const unsigned char* bytes, DWORD n) {
        if (n == 0) return ok_;
        size_ += n;
        return ok_ = ok_ && BCRYPT_SUCCESS(BCryptHashData(hash_.get(),
                                                          const_cast<unsigned char*>(bytes), n, 0));
    }
    // Lower-case hex; false when the digest could not be made.
    bool finish(std::string* hex) {
        unsigned char digest[32];
        if (!ok_ || !BCRYPT_SUCCESS(BCryptFinishHash(hash_.get(), digest, sizeof digest, 0)))
            return false;
        static const char kHex[] = "0123456789abcdef";
        hex->clear();
        for (unsigned char byte : digest) {
            hex->push_back(kHex[byte >> 4]);
            hex->push_back(kHex[byte & 15]);
        }
        return true;
    }
    uint64_t size() const { return size_; }

private:
    Hash hash_;
    uint64_t size_ = 0;
    bool ok_ = false;
};

// The size and SHA-256 (lower-case hex) of what a file handle reads from
// its start, through an open provider and a buffer of the caller's (for
// many files in a row); false when it cannot be read or hashed.
inline bool hashFile(HANDLE file, BCRYPT_ALG_HANDLE algorithm, std::vector<unsigned char>& buffer,
                     uint64_t* size, std::string* sha256) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    Sha256 digest(algorithm);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            return false;
        if (n == 0) break;
        if (!digest.add(buffer.data(), n)) return false;
    }
    *size = digest.size();
    return digest.finish(sha256);
}

// The same with a provider and a buffer of its own. Links bcrypt.
inline bool hashFile(HANDLE file, uint64_t* size, std::string* sha256) {
    Algorithm algorithm = openSha256();
    std::vector<unsigned char> buffer(1 << 16);
    return algorithm && hashFile(file, algorithm.get(), buffer, size, sha256);
}

// The SHA-256 of bytes in memory (a manifest, at most a few MiB), lower-case
// hex; false when it cannot be taken.
inline bool sha256OfText(BCRYPT_ALG_HANDLE provider, std::string_view text, std::string* sha256) {
    Sha256 hash(provider);
    return hash.add(reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<DWORD>(text.size())) &&
           hash.finish(sha256);
}

// The same for a file by path, opened for reading with full sharing (its
// writers go on writing).
inline bool hashFile(const std::wstring& path, uint64_t* size, std::string* sha256) {
    File file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && hashFile(file.get(), size, sha256);
}

// ------------------------------------------------------------ error texts

// The system's text for a Win32 error, without its line end; empty when the
// system has none.
inline std::wstring systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    Local<wchar_t> owner(text);
    if (n == 0 || !text) return {};
    std::wstring out(text, n);
    while (!out.empty() && (out.back() == L'\r' || out.back() == L'\n' || out.back() == L' '))
        out.pop_back();
    return out;
}

// "Win32 error <code>: <the system's text>", or "Win32 error <code>" when
// the system has no text for it; UTF-8. Code 0 is a failure that set no
// error (a short read or write): worded as such, never as the system's
// "The operation completed successfully."
inline std::string errorText(DWORD code) {
    if (code == ERROR_SUCCESS) return "no Win32 error code was set";
    std::string out = "Win32 error " + std::to_string(code);
    std::wstring text = systemMessage(code);
    if (!text.empty()) out += ": " + printable(text);
    return out;
}

// ------------------------------------------------------------ files written whole

// A file that stands whole or not at all. Without `replace` it is made
// under `path` itself, which must not exist yet; with it, under
// "<path>.<process id>.part" beside it, which keep() renames over `path`,
// replacing an earlier file whole. Until it is kept it is delete-pending:
// a failure, or a process ended by force, leaves nothing under either
// name, but for the moment between its making and its mark (no call makes
// a file delete-pending that can be kept later): a process ended then
// leaves it empty under the name it was made under. `path` is a full path.
class WholeFile {
public:
    WholeFile(const std::wstring& path, bool replace)
        : path_(path),
          made_(replace ? path + L"." + std::to_wstring(GetCurrentProcessId()) + L".part" : path) {
        file_ = File(CreateFileW(made_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) {
            fail("it cannot be created");
        } else if (!markForDeletion(file_.get(), true)) {
            fail("it cannot be made delete-pending");
            file_.reset();
            // Made a moment ago: removed only when it is still that file,
            // not a link another program put in its place since.
            deleteInside(inside(folderOf(fullPath(made_))), fileNameOf(made_));
        }
    }
    explicit operator bool() const { return static_cast<bool>(file_); }
    HANDLE get() const { return file_.get(); }
    // The name it is written under until it is kept.
    const std::wstring& madePath() const { return made_; }
    // Why it could not be made, written or kept ("" while all is well), and
    // the Win32 error of that failure.
    const std::string& why() const { return why_; }
    DWORD error() const { return error_; }

    // Writes all of the bytes, in pieces the platform takes.
    bool write(const void* data, size_t size) {
        const char* p = static_cast<const char*>(data);
        while (why_.empty() && size > 0) {
            DWORD piece = static_cast<DWORD>(size < (1u << 20) ? size : (1u << 20)), written = 0;
            if (!WriteFile(file_.get(), p, piece, &written, nullptr))
                return fail("it cannot be written");
            if (written == 0)
                return shortOf("it was cut short (" + std::to_string(written_) + " bytes written)");
            p += written;
            size -= written;
            written_ += written;
        }
        return why_.empty();
    }

    // Flushes it, checks that it holds `size` bytes (those write() wrote
    // when none is given), and gives it its name: "" when it stands, else
    // why not, and then it is gone.
    std::string keep(std::optional<uint64_t> size = std::nullopt) {
        if (why_.empty()) settle(size.value_or(written_));
        file_.reset();
        return why_;
    }

private:
    bool fail(const char* what) {
        error_ = GetLastError();
        why_ = std::string(what) + " (" + errorText(error_) + ")";
        return false;
    }
    // A failure that the system did not report.
    bool shortOf(std::string why) {
        error_ = ERROR_WRITE_FAULT;
        why_ = std::move(why);
        return false;
    }
    void settle(uint64_t expected) {
        LARGE_INTEGER held{};
        if (!FlushFileBuffers(file_.get())) {
            fail("it cannot be flushed");
        } else if (!GetFileSizeEx(file_.get(), &held)) {
            fail("its size cannot be read");
        } else if (static_cast<uint64_t>(held.QuadPart) != expected) {
            shortOf("it holds " + std::to_string(held.QuadPart) + " bytes instead of " +
                    std::to_string(expected));
        } else if (!markForDeletion(file_.get(), false)) {
            fail("it cannot be kept");
        } else if (made_ != path_ && !renameThrough(file_.get(), fullPath(path_), true)) {
            fail("it cannot take its name");
            // Delete-pending again, or the part stays under its own name.
            if (!deleteThrough(file_.get()))
                why_ += "; " + printable(made_) + " is left: it cannot be removed (" +
                        errorText(GetLastError()) + ")";
        } else if (!CloseHandle(file_.release())) {
            fail("it cannot be closed");
        }
    }

    std::wstring path_, made_;
    File file_;
    std::string why_;
    DWORD error_ = 0;
    uint64_t written_ = 0;
};

// Bytes written whole as the file `path` (see WholeFile): "" when it
// stands, else why not.
inline std::string writeWhole(const std::wstring& path, std::string_view bytes,
                              bool replace = true) {
    WholeFile file(path, replace);
    if (file) file.write(bytes.data(), bytes.size());
    return file ? file.keep() : file.why();
}

// ------------------------------------------------------------ environment

// The value of an environment variable (empty when it is set but empty),
// or none when it is not set; a buffer as long as the value needs.
inline std::optional<std::wstring> environmentVariable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(name, &value[0], static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // n: the units it needs, its NUL included
    }
}

// ------------------------------------------------------------ runs

// This process as no other, now or later: its id and the moment it was
// created, "<id>@<creation time in 100 ns units>" (an id alone is given to
// another process once this one has ended).
inline std::string processIdentity() {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    ULARGE_INTEGER t{{created.dwLowDateTime, created.dwHighDateTime}};
    return std::to_string(GetCurrentProcessId()) + "@" + std::to_string(t.QuadPart);
}

// The name of the mutex that a Dorvex run holds for a folder it changes:
// "Global\Dorvex-run-<SHA-256 of the folder's key>", where the key is the
// folder as the file system names it (links and other spellings of it
// resolved; its full path when it cannot be opened), in upper case. A
// mutex name holds no backslash but its namespace's.
inline std::wstring runLockName(const std::wstring& folder) {
    std::wstring key = fullPath(folder);
    std::wstring named = finalPath(folder);
    if (!named.empty()) key = named;
    if (!key.empty()) CharUpperBuffW(&key[0], static_cast<DWORD>(key.size()));
    Algorithm algorithm = openSha256();
    Sha256 hash(algorithm.get());
    std::string hex;
    hash.add(reinterpret_cast<const unsigned char*>(key.data()),
             static_cast<DWORD>(key.size() * sizeof(wchar_t)));
    if (!hash.finish(&hex)) hex = printable(key);
    return L"Global\\Dorvex-run-" + toWide(hex).value_or(L"");
}

}  // namespace win32
