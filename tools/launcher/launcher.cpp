// Dorvex.exe: loads Dorvex_main.dll from its own folder, calls its export
// "main" and exits with the result. Alone on the command line, /?, -?, -h
// and --help print what it does, --version its version. When main ends
// with the host failure result, it prints what this run recorded in the
// system log. It carries the GCC runtime in itself, so it starts and speaks
// even in a folder that lacks the runtime DLLs.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "binaries.h"
#include "ketu_files.h"
#include "win32.h"

namespace {

// What main returns when the host failed or an exception ended the run; the
// launcher also returns it when it cannot call main at all.
constexpr int kHostFailure = 2147483647;

// A text for the console, as UTF-8 like the run's own messages; a lone
// surrogate in it shows as '?'.
std::string printable(const std::wstring& w) {
    if (auto text = win32::toUtf8(w)) return *text;
    std::wstring copy = w;
    for (wchar_t& c : copy)
        if (c >= 0xD800 && c <= 0xDFFF) c = L'?';
    return win32::toUtf8(copy).value_or("?");
}

// The program's name as the run prints it: argv[0] as given on the command
// line.
std::string programName(const std::vector<std::wstring>& args) {
    if (!args.empty()) return printable(args[0]);
    return printable(win32::fileNameOf(win32::modulePath()));
}

std::vector<std::wstring> arguments() {
    int argc = 0;
    win32::Local<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    std::vector<std::wstring> args;
    if (argv)
        for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i]);
    return args;
}

void printHelp(const std::string& program) {
    const char* p = program.c_str();
    std::wstring folder = ketu::logFolder();
    std::printf(
        "Dorvex %s collects, into one results folder, what a support engineer needs to\n"
        "analyse one sync of one device: the file version of every program below the\n"
        "sync library's folder, the time-zone settings, and the logs of one sync run\n"
        "under verbose logging.\n"
        "\n"
        "usage: %s DeviceId TargetId ResultsPath AppDataDirectoryPath\n"
        "       %s /? | -? | -h | --help | --version\n"
        "\n"
        "  DeviceId              the device (not used by the run itself)\n"
        "  TargetId              the sync target; no white space, control characters\n"
        "                        or any of \" %% ! ^ & | < > ( )\n"
        "  ResultsPath           an existing folder, without logs of an earlier run\n"
        "  AppDataDirectoryPath  the folder below which the sync writes its Logs folder\n"
        "\n"
        "example:\n"
        "  mkdir \"C:\\Dorvex\\Results\"\n"
        "  %s DEVICE-1 T1 \"C:\\Dorvex\\Results\" \"%%APPDATA%%\\Ostrel\"\n"
        "\n"
        "result codes:\n"
        "  0           the run completed\n"
        "  1           a step failed, or the arguments were refused\n"
        "  2147483647  the host failed or an exception ended the run\n"
        "\n"
        "Results: the reports \"XEMB Versions\" and \"XEMB Time Zones\" and the sync logs\n"
        "go into ResultsPath.\n"
        "System log: ketu.<date>.log in %%APPDATA%%\\Ostrel\\Logs, or in the folder that\n"
        "KETU_LOG_DIR names; here:\n"
        "  %s\n"
        "When a run ends with 2147483647, this program prints on standard error what the\n"
        "run recorded there.\n",
        DORVEX_VERSION, p, p, p,
        folder.empty() ? "(none: neither KETU_LOG_DIR nor APPDATA is set)"
                       : printable(folder).c_str());
}

// A file in a folder; a drive root ("C:\\") keeps its one separator.
std::wstring inFolder(const std::wstring& folder, const wchar_t* name) {
    if (!folder.empty() && folder.back() == L'\\') return folder + name;
    return folder + L"\\" + name;
}

int failLoading(const std::string& program, const std::wstring& folder, const std::wstring& dll,
                DWORD code) {
    std::string missing;
    for (const wchar_t* name : {DORVEX_PRODUCT_DLLS, DORVEX_RUNTIME_NAMES}) {
        if (GetFileAttributesW(inFolder(folder, name).c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        if (!missing.empty()) missing += ", ";
        missing += printable(name);
    }
    if (!missing.empty()) {
        std::fprintf(stderr, "%s: cannot start: %s lacks these files of Dorvex: %s\n",
                     program.c_str(), printable(folder).c_str(), missing.c_str());
        return kHostFailure;
    }
    std::wstring text = win32::systemMessage(code);
    std::fprintf(stderr, "%s: cannot load %s: Win32 error %lu: %s\n", program.c_str(),
                 printable(dll).c_str(), static_cast<unsigned long>(code),
                 text.empty() ? "unknown error" : printable(text).c_str());
    return kHostFailure;
}

// The days from the one of `from` to today, as local dates: a run that
// passes midnight writes into the next day's file.
std::vector<SYSTEMTIME> daysSince(const SYSTEMTIME& from) {
    auto date = [](const SYSTEMTIME& t) { return t.wYear * 10000 + t.wMonth * 100 + t.wDay; };
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::vector<SYSTEMTIME> days{from};
    FILETIME ft;
    if (!SystemTimeToFileTime(&from, &ft)) return days;
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    SYSTEMTIME day;
    while (days.size() < 400) {  // a clock set far ahead ends here
        t.QuadPart += 24ULL * 60 * 60 * 10000000;
        ft = {t.LowPart, t.HighPart};
        if (!FileTimeToSystemTime(&ft, &day) || date(day) > date(now)) break;
        days.push_back(day);
    }
    return days;
}

// Prints, on standard error, the records that this process wrote into the
// system log since `start`, and where they are.
void explainHostFailure(const std::string& program, const SYSTEMTIME& start) {
    const char* p = program.c_str();
    std::wstring folder = ketu::logFolder();
    if (folder.empty()) {
        std::fprintf(stderr,
                     "%s: the run ended with 2147483647; there is no system log folder to read "
                     "(neither KETU_LOG_DIR nor APPDATA names one)\n",
                     p);
        return;
    }
    const std::string since = ketu::timeStamp(start);
    const unsigned long self = GetCurrentProcessId();
    std::wstring lastFile;
    bool found = false;
    for (const SYSTEMTIME& day : daysSince(start)) {
        lastFile = inFolder(folder, ketu::logFileName(day).c_str());
        auto records = ketu::readRecords(lastFile);
        if (!records) continue;
        bool header = false;
        for (const ketu::Record& r : *records) {
            // A process id is used again after its process ends: only
            // records from this run's time on are this run's.
            if (r.pid != self || r.time < since) continue;
            if (!header) {
                std::fprintf(stderr, "%s: the run ended with 2147483647; it recorded in %s:\n", p,
                             printable(lastFile).c_str());
                header = true;
            }
            std::string text = r.text;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            size_t from = 0;
            for (;;) {
                size_t nl = text.find('\n', from);
                std::string line = text.substr(from, nl == std::string::npos ? nl : nl - from);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::fprintf(stderr, "  %s\n", line.c_str());
                if (nl == std::string::npos) break;
                from = nl + 1;
            }
            found = true;
        }
    }
    if (!found)
        std::fprintf(stderr, "%s: the run ended with 2147483647 and recorded nothing in %s\n", p,
                     printable(lastFile).c_str());
}

}  // namespace

int main() {
    std::vector<std::wstring> args = arguments();
    const std::string program = programName(args);
    if (args.size() == 2) {
        const std::wstring& a = args[1];
        if (a == L"/?" || a == L"-?" || a == L"-h" || a == L"--help") {
            printHelp(program);
            return 0;
        }
        if (a == L"--version") {
            std::printf("Dorvex %s\n", DORVEX_VERSION);
            return 0;
        }
    }

    SYSTEMTIME start;
    GetLocalTime(&start);
    std::wstring self = win32::modulePath();
    if (self.empty()) {
        std::fprintf(stderr, "%s: cannot find its own file: Win32 error %lu\n", program.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return kHostFailure;
    }
    std::wstring folder = win32::folderOf(self);
    std::wstring dll = inFolder(folder, L"Dorvex_main.dll");
    // The altered search path finds the DLL's own dependencies beside it.
    win32::Module module(LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) return failLoading(program, folder, dll, GetLastError());
    using Main = int (*)();
    auto entry =
        reinterpret_cast<Main>(reinterpret_cast<void*>(GetProcAddress(module.get(), "main")));
    if (!entry) {
        DWORD code = GetLastError();
        std::wstring text = win32::systemMessage(code);
        std::fprintf(stderr, "%s: cannot find the export \"main\" in %s: Win32 error %lu: %s\n",
                     program.c_str(), printable(dll).c_str(), static_cast<unsigned long>(code),
                     text.empty() ? "unknown error" : printable(text).c_str());
        return kHostFailure;
    }
    int result = entry();
    std::fflush(stdout);
    if (result == kHostFailure) explainHostFailure(program, start);
    std::fflush(stderr);
    // The DLL stays loaded: what it started may still run at exit.
    module.release();
    return result;
}
