// The floor for the versions report: only the platform calls that it needs
// (GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueA) over the
// same tree, writing the same "sub-path version" lines in sorted order,
// with nothing of the framework.
//   versions_floor TREE RESULTS
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "clock.h"
#include "win32.h"

namespace {

// Walks depth first and appends one line per reported file. sub is the path below root, empty at
// the top, and it is what the lines show, so the report does not depend on where the tree lies. A
// folder that cannot be opened adds nothing and the walk goes on.
void walk(const std::wstring& root, const std::wstring& sub, std::vector<std::string>* lines) {
    WIN32_FIND_DATAW found;
    std::wstring folder = sub.empty() ? root : root + L"\\" + sub;
    win32::Find find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!find) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring entry = sub.empty() ? name : sub + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            walk(root, entry, lines);
            continue;
        }
        std::wstring path = root + L"\\" + entry;
        DWORD handle = 0, size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        std::string text = win32::toUtf8(entry).value_or("?");
        if (size == 0) {
            if (GetLastError() == ERROR_RESOURCE_TYPE_NOT_FOUND)
                lines->push_back(text + " (no version resource)");
            continue;
        }
        std::vector<char> data(size);
        VS_FIXEDFILEINFO* info = nullptr;
        UINT length = 0;
        // info ends up pointing into data, so it may be read only while data lives, here until the
        // end of this turn of the loop.
        if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
            !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length))
            continue;
        char version[48];
        std::snprintf(version, sizeof version, " %lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16,
                      info->dwFileVersionMS & 0xFFFF, info->dwFileVersionLS >> 16,
                      info->dwFileVersionLS & 0xFFFF);
        lines->push_back(text + version);
    } while (FindNextFileW(find.get(), &found));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: versions_floor TREE RESULTS\n");
        return 2;
    }
    double start = seconds();
    std::vector<std::string> lines;
    walk(argv[1], L"", &lines);
    // The order is by byte value, so capitals come before small letters: "Zv.dll" before
    // "libwinpthread-1.dll".
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    // CREATE_ALWAYS replaces an earlier report, but the folder must exist already, as nothing here
    // makes it.
    win32::File out(CreateFileW((std::wstring(argv[2]) + L"\\XEMB Versions floor").c_str(),
                                GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (!out ||
        !WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return 1;
    // The time covers walking, sorting and writing the report.
    std::printf("floor time: %.2f ms, %zu lines\n", (seconds() - start) * 1000, lines.size());
    return 0;
}
