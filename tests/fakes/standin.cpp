// A stand-in for the maker's programs, built under each of their names.
//
// With DORVEX_FAKE_DIR set to a control folder it:
//  - appends "name<TAB>working directory<TAB>command line<TAB>time" to
//    journal.log, the time in milliseconds of the system clock;
//  - for mervane.exe, writes or deletes the preference that its arguments
//    name ("write DOMAIN|-g KEY VALUE", "delete DOMAIN|-g KEY");
//  - for tarnix.exe, when tarnix.logs holds an app-data folder, leaves sync
//    logs below it;
//  - removes the folder that <name>.rmdir names, if there is one;
//  - makes the file that <name>.touch names, if there is one;
//  - with <name>.snapshot present (lines "domain<TAB>key"), writes those
//    preferences as it finds them to <name>.preferences;
//  - for Varrow.exe and OstrelQuorrinHelper.exe, stays running until ended;
//  - exits with the status in <name>.status (default 0; mervane.exe 1 for
//    a command it cannot carry out).
// A test double: nothing of the system depends on it.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32.h"
#include "zv.h"

namespace {

// The journal must show what arrived: a text with no UTF-8 form is marked,
// never silently changed.
std::string utf8(const std::wstring& w) { return win32::toUtf8(w).value_or("<no UTF-8 form>"); }

std::wstring wide(const std::string& s) { return win32::toWide(s).value_or(L""); }

std::wstring env(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

bool readFile(const std::wstring& path, std::string* out) {
    win32::File h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h) return false;
    char buffer[4096];
    DWORD n = 0;
    out->clear();
    while (ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr) && n) out->append(buffer, n);
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r' || out->back() == ' '))
        out->pop_back();
    return true;
}

bool writeFile(const std::wstring& path, const std::string& text, bool append) {
    win32::File h(CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr));
    if (!h) return false;
    DWORD n = 0;
    BOOL ok = WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    return ok && n == text.size();
}

std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

unsigned long long nowMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime) /
           10000;
}

void removeTree(const std::wstring& path) {
    // SHFileOperation wants a double-NUL-terminated list.
    std::wstring from = path;
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    SHFileOperationW(&op);
}

void leaveSyncLogs(const std::wstring& appData, const std::string& commandLine) {
    std::wstring logs = appData + L"\\Logs";
    SHCreateDirectoryExW(nullptr, (logs + L"\\Tandrel").c_str(), nullptr);
    SHCreateDirectoryExW(nullptr, (logs + L"\\Hexlow").c_str(), nullptr);
    writeFile(logs + L"\\Tandrel\\OstrelTandrel.exe.00.log",
              "Tandrel sync log: " + commandLine + "\n", false);
    writeFile(logs + L"\\Hexlow\\OstrelQuorrinHelper.exe.00.log", "Hexlow helper log\n", false);
    writeFile(logs + L"\\ketu.2026-12-21.log", "ketu log of the day before\n", false);
    writeFile(logs + L"\\ketu.2026-12-22.log", "ketu log of the sync day\n", false);
}

// "domain key = value" or "domain key absent" for each "domain<TAB>key" line.
std::string preferenceSnapshot(const std::string& wanted) {
    zv::ReleaseScopeGuard scope;
    std::string out;
    size_t start = 0;
    while (start < wanted.size()) {
        size_t end = wanted.find('\n', start);
        if (end == std::string::npos) end = wanted.size();
        std::string line = wanted.substr(start, end - start);
        start = end + 1;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string domain = line.substr(0, tab), key = line.substr(tab + 1);
        zv::Owned<zv::Object> value(zv::Preferences::copyValue(
            zv::String::withUTF8(key.c_str()), zv::String::withUTF8(domain.c_str())));
        out += domain + " " + key +
               (value ? " = " + value->description()->utf8String() : std::string(" absent")) + "\n";
    }
    return out;
}

int mervane(int argc, wchar_t** argv) {
    // write DOMAIN KEY VALUE | delete DOMAIN KEY
    if (argc < 4) return 1;
    std::wstring verb = argv[1];
    zv::ReleaseScopeGuard scope;
    std::string domainName = utf8(argv[2]) == "-g" ? zv::Preferences::globalDomain : utf8(argv[2]);
    zv::String* domain = zv::String::withUTF8(domainName.c_str());
    zv::String* key = zv::String::withUTF8(utf8(argv[3]).c_str());
    bool ok = false;
    if (verb == L"write" && argc == 5)
        ok = zv::Preferences::setValue(key, zv::String::withUTF8(utf8(argv[4]).c_str()), domain);
    else if (verb == L"delete" && argc == 4)
        ok = zv::Preferences::removeValue(key, domain);
    return ok ? 0 : 1;
}

}  // namespace

int main() {
    std::wstring name = win32::fileNameOf(win32::modulePath());
    std::wstring lower = name;
    for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));

    int argc = 0;
    win32::Local<wchar_t*> arguments(CommandLineToArgvW(GetCommandLineW(), &argc));
    wchar_t** argv = arguments.get();
    if (!argv) argc = 0;
    std::wstring control = env(L"DORVEX_FAKE_DIR");
    std::string commandLine = utf8(GetCommandLineW());

    int status = 0;
    if (lower == L"mervane.exe") status = mervane(argc, argv);

    if (!control.empty()) {
        wchar_t cwd[MAX_PATH];
        DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
        std::string record = oneLine(utf8(name)) + "\t" + oneLine(utf8(std::wstring(cwd, n))) +
                             "\t" + oneLine(commandLine) + "\t" + std::to_string(nowMs()) + "\n";
        writeFile(control + L"\\journal.log", record, true);

        std::string text;
        if (lower == L"tarnix.exe" && readFile(control + L"\\tarnix.logs", &text) && !text.empty())
            leaveSyncLogs(wide(text), commandLine);
        if (readFile(control + L"\\" + name + L".snapshot", &text))
            writeFile(control + L"\\" + name + L".preferences", preferenceSnapshot(text), false);
        if (readFile(control + L"\\" + name + L".rmdir", &text) && !text.empty())
            removeTree(wide(text));
        if (readFile(control + L"\\" + name + L".touch", &text) && !text.empty())
            writeFile(wide(text), "made by " + utf8(name) + "\n", false);
        if (readFile(control + L"\\" + name + L".status", &text)) status = std::atoi(text.c_str());
    }

    if (lower == L"varrow.exe" || lower == L"ostrelquorrinhelper.exe")
        for (;;) Sleep(INFINITE);
    return status;
}
