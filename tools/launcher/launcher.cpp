// Dorvex.exe: loads Dorvex_main.dll from its own folder, calls its export
// "main" and exits with the result.
#include <windows.h>

#include <cstdio>
#include <string>

#include "win32.h"

namespace {

// What the launcher returns when it cannot call main at all.
constexpr int kLaunchFailure = 2147483647;

// A path for the console; a lone surrogate in it shows as '?'.
std::string printable(const std::wstring& w) {
    if (auto text = win32::toUtf8(w)) return *text;
    std::wstring copy = w;
    for (wchar_t& c : copy)
        if (c >= 0xD800 && c <= 0xDFFF) c = L'?';
    return win32::toUtf8(copy).value_or("?");
}

int fail(const char* what, const std::wstring& subject, DWORD code) {
    std::wstring text = win32::systemMessage(code);
    std::fprintf(stderr, "Dorvex: %s %s: Win32 error %lu: %s\n", what, printable(subject).c_str(),
                 static_cast<unsigned long>(code),
                 text.empty() ? "unknown error" : printable(text).c_str());
    return kLaunchFailure;
}

}  // namespace

int main() {
    std::wstring self = win32::modulePath();
    if (self.empty()) return fail("cannot find its own file", L"", GetLastError());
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
