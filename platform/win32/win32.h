// The one seam to Win32 that every binary of ours shares (Zv, Brindel, KETU,
// the launcher, the stand-ins and the test helpers). Header-only, so no
// binary gains a dependency by using it.
//
// What it offers:
//  - ScopedHandle<Traits>: one owner for files, kernel objects (processes,
//    threads, pipes, jobs), find handles, registry keys, loaded modules and
//    LocalFree blocks; movable, not copyable, with one notion of "invalid"
//    per kind;
//  - strict toUtf8 / toWide: none for text that has no form in the other
//    encoding (a lone surrogate, bytes that are no UTF-8), never U+FFFD;
//  - the full path of a module, whatever its length;
//  - the system's message text for a Win32 error;
//  - an environment variable's value, whatever its length.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
    void reset(Handle handle = Traits::invalid()) {
        if (valid()) Traits::close(handle_);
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

using File = ScopedHandle<FileTraits>;
using KernelObject = ScopedHandle<KernelObjectTraits>;  // processes, threads, pipes, jobs
using Find = ScopedHandle<FindTraits>;
using RegistryKey = ScopedHandle<RegistryKeyTraits>;
using Module = ScopedHandle<ModuleTraits>;
template <typename T>
using Local = ScopedHandle<LocalTraits<T>>;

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

}  // namespace win32
