// Switching the sync components' verbose logging off: on request
// (--logging-off) and when the console stops a run (Ctrl+C, Ctrl+Break,
// the console closing).
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "launcher.h"
#include "logging_commands.h"
#include "win32.h"

namespace launcher {

namespace {

// What Windows gives a process that Ctrl+C ended.
constexpr UINT kStoppedByConsole = 0xC000013A;
constexpr DWORD kCommandLimitMs = 5000;  // each command; the console closing allows 5 s
// For the run's own command to end; a closing console leaves 5 s in all.
constexpr DWORD kChildrenLimitMs = 3000, kChildrenLimitClosingMs = 500;

// The interpreter from the system folder, never one that the environment
// (COMSPEC, PATH) names; the command as the run gives it to _wsystem.
std::wstring interpreterLine(const wchar_t* command) {
    wchar_t system[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    std::wstring cmd = (n > 0 && n < MAX_PATH) ? win32::joined(system, L"cmd.exe") : L"cmd.exe";
    return L"\"" + cmd + L"\" /c " + command;
}

// Runs one command line in a folder, through a job so that what it starts
// ends with it when it runs over its time. Its exit status, or -1 when it
// could not start or ran over. Uses no heap of the runtime: it also runs
// while the run thread is stopped, maybe holding the runtime's locks.
int runBounded(wchar_t* commandLine, const wchar_t* folder, DWORD limitMs) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        folder, &si, &pi))
        return -1;
    win32::KernelObject process(pi.hProcess), thread(pi.hThread);
    win32::KernelObject job(CreateJobObjectW(nullptr, nullptr));
    bool inJob = job && AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());
    if (WaitForSingleObject(process.get(), limitMs) != WAIT_OBJECT_0) {
        if (inJob) TerminateJobObject(job.get(), 1);
        TerminateProcess(process.get(), 1);
        return -1;
    }
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

// ------------------------------------------------------------ the guard
// Everything the console handler needs is made before the run starts: it
// allocates nothing and prints through WriteFile alone.

struct Guard {
    HANDLE runThread = nullptr;
    volatile LONG running = 0, handled = 0;
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t lines[9][512] = {};
    char program[512] = {};
    bool ready = false;
};
Guard g_guard;

// Appends a NUL-terminated text to a fixed buffer.
void append(char* buffer, size_t size, const char* text) {
    size_t at = std::strlen(buffer);
    while (*text && at + 1 < size) buffer[at++] = *text++;
    buffer[at] = '\0';
}

void say(const char* a, const char* b = "", const char* c = "") {
    char line[1024] = {};
    append(line, sizeof line, g_guard.program);
    append(line, sizeof line, ": ");
    append(line, sizeof line, a);
    append(line, sizeof line, b);
    append(line, sizeof line, c);
    append(line, sizeof line, "\r\n");
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    WriteFile(err, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
}

// Waits, within a limit, for the programs the run started: a preferences
// command under way finishes before the deletes begin.
void awaitChildren(DWORD limitMs) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    HANDLE children[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0, self = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && count < MAXIMUM_WAIT_OBJECTS;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == self && entry.th32ProcessID != self)
            if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID))
                children[count++] = h;
    CloseHandle(snapshot);
    if (count) WaitForMultipleObjects(count, children, TRUE, limitMs);
    for (DWORD i = 0; i < count; ++i) CloseHandle(children[i]);
}

const char* eventName(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: return "Ctrl+C";
    case CTRL_BREAK_EVENT: return "Ctrl+Break";
    case CTRL_CLOSE_EVENT: return "the console closing";
    default: return "the session ending";
    }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (!g_guard.ready || !g_guard.running) return FALSE;
    // One event switches logging off; the others wait for it to end the
    // process.
    if (InterlockedExchange(&g_guard.handled, 1) != 0) {
        Sleep(INFINITE);
        return TRUE;
    }
    // The run may not set a preference again after the deletes.
    SuspendThread(g_guard.runThread);
    say("the run was stopped by ", eventName(event), "; switching verbose sync logging off.");
    awaitChildren(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? kChildrenLimitMs
                                                                     : kChildrenLimitClosingMs);
    int failed = 0;
    for (int i = 0; i < 9; ++i) {
        if (runBounded(g_guard.lines[i], g_guard.folder, kCommandLimitMs) != 0) {
            ++failed;
            char what[512] = {};
            WideCharToMultiByte(CP_UTF8, 0, logging::kOff[i], -1, what, sizeof what - 1, nullptr,
                                nullptr);
            say("this command failed or ran over its time: ", what);
        }
    }
    if (failed)
        say("verbose sync logging may still be on: run \"Dorvex.exe --logging-off\" to switch "
            "it off.");
    else
        say("verbose sync logging is off again.");
    TerminateProcess(GetCurrentProcess(), kStoppedByConsole);
    return TRUE;
}

}  // namespace

std::wstring applicationSupportFolder(std::string* why) {
    wchar_t device[MAX_PATH + 1] = {};
    if (SHGetFolderPathAndSubDirW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT,
                                  logging::kDeviceSupportSubFolder, device) < 0) {
        wchar_t common[MAX_PATH + 1] = {};
        std::wstring shown = L"<common program files>";
        if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT,
                             common) >= 0)
            shown = common;
        *why = "the maker's device-support folder is missing: " +
               printable(win32::joined(shown, logging::kDeviceSupportSubFolder));
        return {};
    }
    std::wstring folder = fullPath(win32::joined(device, logging::kFromDeviceSupport));
    DWORD attributes =
        folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *why =
            "the maker's application-support folder is missing: " +
            printable(folder.empty() ? win32::joined(device, logging::kFromDeviceSupport) : folder);
        return {};
    }
    return folder;
}

int loggingOff(const std::string& program) {
    std::string why;
    std::wstring folder = applicationSupportFolder(&why);
    if (folder.empty()) {
        std::fprintf(stderr, "%s: cannot switch verbose sync logging off: %s\n", program.c_str(),
                     why.c_str());
        return 1;
    }
    std::printf("Switching verbose sync logging off in %s\n", printable(folder).c_str());
    std::fflush(stdout);
    int failed = 0;
    for (const wchar_t* command : logging::kOff) {
        std::wstring line = interpreterLine(command);
        int status = runBounded(&line[0], folder.c_str(), 30000);
        if (status != 0) {
            ++failed;
            std::fprintf(stderr, "%s: this command failed (%s): %s\n", program.c_str(),
                         status == -1 ? "it did not start or ran over 30 s"
                                      : ("status " + std::to_string(status)).c_str(),
                         printable(command).c_str());
        }
    }
    if (failed) {
        std::fprintf(stderr,
                     "%s: %d of the 9 commands failed; a preference that was not set "
                     "makes its command fail too.\n",
                     program.c_str(), failed);
        return 1;
    }
    std::printf("Verbose sync logging is off.\n");
    return 0;
}

void guardRunThread(const std::string& program) {
    std::string why;
    std::wstring folder = applicationSupportFolder(&why);
    if (folder.empty() || folder.size() > MAX_PATH) return;  // the run stops before logging on
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                         &g_guard.runThread, THREAD_SUSPEND_RESUME, FALSE, 0))
        return;
    folder.copy(g_guard.folder, MAX_PATH);
    for (int i = 0; i < 9; ++i) interpreterLine(logging::kOff[i]).copy(g_guard.lines[i], 511);
    program.copy(g_guard.program, sizeof g_guard.program - 1);
    g_guard.ready = true;
    InterlockedExchange(&g_guard.running, 1);
    // A process started in a new process group has Ctrl+C turned off.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void endGuard() { InterlockedExchange(&g_guard.running, 0); }

}  // namespace launcher
