// Dorvex.exe: loads Dorvex_main.dll from its own folder, calls its export
// "main" and exits with the result.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// What the launcher returns when it cannot call main at all.
constexpr int kLaunchFailure = 2147483647;

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

std::string systemText(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = n && text ? std::wstring(text, n) : L"unknown error";
    if (text) LocalFree(text);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
    return utf8(w);
}

int fail(const char* what, const std::wstring& subject, DWORD code) {
    std::fprintf(stderr, "Dorvex: %s %s: Win32 error %lu: %s\n", what, utf8(subject).c_str(),
                 static_cast<unsigned long>(code), systemText(code).c_str());
    return kLaunchFailure;
}

}  // namespace

int main() {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
        if (n == 0) return fail("cannot find its own file", L"", GetLastError());
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        self.resize(self.size() * 2);
    }
    std::wstring dll = self.substr(0, self.find_last_of(L"\\/") + 1) + L"Dorvex_main.dll";
    // The altered search path finds the DLL's own dependencies beside it.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return fail("cannot load", dll, GetLastError());
    using Main = int (*)();
    auto entry = reinterpret_cast<Main>(reinterpret_cast<void*>(GetProcAddress(module, "main")));
    if (!entry) return fail("cannot find the export \"main\" in", dll, GetLastError());
    int result = entry();
    std::fflush(stdout);
    std::fflush(stderr);
    return result;
}
