// Switching the sync components' verbose logging off: on request
// (--logging-off) and when the console or the session stops a run (Ctrl+C,
// Ctrl+Break, the console closing, the user signing out or the machine
// shutting down).
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "launcher.h"
#include "logging_commands.h"
#include "maker_folders.h"
#include "stop_events.h"
#include "win32.h"

namespace launcher {

namespace {

// What Windows gives a process that Ctrl+C ended.
constexpr UINT kStoppedByConsole = 0xC000013A;
constexpr DWORD kCommandLimitMs = 5000;  // each delete after a stop that set no deadline
constexpr DWORD kAskedCommandLimitMs = 30000;  // each command of --logging-off, said in its message
// Windows ends a process 5 s after the console closes or the session ends:
// the whole stop, the deletes included, fits into this from the event on.
constexpr DWORD kClosingBudgetMs = 4000;
// Ctrl+C and Ctrl+Break leave as long as it takes; the stop keeps within this.
constexpr DWORD kAskedBudgetMs = 10000;
// Of the budget, what the nine deletes at once are left at least.
constexpr DWORD kDeletesReserveMs = 2000;

// The interpreter from the system folder, never one that the environment
// (COMSPEC, PATH) names; the command as the run gives it to _wsystem.
std::wstring interpreterLine(const wchar_t* command) {
    wchar_t system[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    std::wstring cmd = (n > 0 && n < MAX_PATH) ? win32::joined(system, L"cmd.exe") : L"cmd.exe";
    return L"\"" + cmd + L"\" /c " + command;
}

// Starts one command line in a folder, suspended, with our standard
// handles, so that it can be put in a job before it runs. Uses no heap of
// the runtime: the console handler calls it too.
bool startSuspended(wchar_t* commandLine, const wchar_t* folder, PROCESS_INFORMATION* pi) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    return CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                          folder, &si, pi) != FALSE;
}

// Runs one command line in a folder, through a job so that what it starts
// ends with it when it runs over its time. Its exit status, or -1 when it
// could not start or ran over. Uses no heap of the runtime: it also runs
// while the run thread is stopped, maybe holding the runtime's locks.
int runBounded(wchar_t* commandLine, const wchar_t* folder, DWORD limitMs) {
    PROCESS_INFORMATION pi{};
    if (!startSuspended(commandLine, folder, &pi)) return -1;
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
// The console handler asks the run to stop (a named event that the run
// looks at between its steps) and never stops its thread. Everything it
// needs is made before the run starts: it allocates nothing and prints
// through WriteFile alone, so it also works while the run holds the
// runtime's locks.

struct Guard {
    HANDLE stops[stop::kKindCount] = {};
    HANDLE loggingOn = nullptr;  // set by the run while its preferences may be set
    HANDLE runReturned = nullptr, finished = nullptr;
    volatile LONG running = 0, handled = 0, kind = -1;
    // When the stop must be over (GetTickCount), once it has begun, and its
    // whole time.
    volatile LONG deadline = 0, budget = 0;
    // Who speaks for the run once it was asked to stop: 0 none yet, 1 the
    // main thread (the run returned), 2 the handler (the run did not).
    volatile LONG speaker = 0;
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t lines[logging::kCommandCount][512] = {};
    char program[512] = {};
    char offCommand[1024] = {};  // --logging-off as typed in cmd, with the launcher's full path
    // The record of what a stop left on (see recordLeftOn): its path, and
    // the final path its own file has; empty when it has none.
    wchar_t record[MAX_PATH + 1] = {};
    wchar_t recordFinal[MAX_PATH + 1] = {};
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

// The count of the preferences as the handler says it, made without the heap.
static_assert(logging::kCommandCount > 0 && logging::kCommandCount < 10);
constexpr char kCountText[] = {static_cast<char>('0' + logging::kCommandCount), '\0'};

bool isSet(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Ends the programs that this process started, and theirs: the command
// that the run waits for returns. A console's Ctrl+C ends them as well
// where they share the console; this also covers one that ignores it.
// Only processes started after this one count as its own (a process id is
// used again).
void endDescendants() {
    FILETIME ours{}, unused{};
    GetProcessTimes(GetCurrentProcess(), &ours, &unused, &unused, &unused);
    DWORD family[256];
    DWORD count = 1;
    family[0] = GetCurrentProcessId();
    for (bool grown = true; grown && count < 256;) {
        grown = false;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more && count < 256;
             more = Process32NextW(snapshot, &entry)) {
            bool known = false, child = false;
            for (DWORD i = 0; i < count; ++i) {
                known = known || family[i] == entry.th32ProcessID;
                child = child || family[i] == entry.th32ParentProcessID;
            }
            if (known || !child) continue;
            HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                                         FALSE, entry.th32ProcessID);
            if (!process) continue;
            FILETIME created{};
            if (GetProcessTimes(process, &created, &unused, &unused, &unused) &&
                CompareFileTime(&created, &ours) >= 0) {
                family[count++] = entry.th32ProcessID;
                TerminateProcess(process, kStoppedByConsole);
                grown = true;
            }
            CloseHandle(process);
        }
        CloseHandle(snapshot);
    }
}

// What is left until `deadline` (GetTickCount), 0 once it has passed.
DWORD leftUntil(DWORD deadline) {
    DWORD now = GetTickCount();
    return static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
}

// The nine deletes, all at once, each through a job so that what it starts
// ends with it; those still running at the deadline are ended. Their
// statuses into `statuses` when given (-1: did not start or ran over); how
// many did not end with 0. No heap.
int runTheDeletes(DWORD deadline, int* statuses = nullptr) {
    HANDLE processes[logging::kCommandCount] = {};
    HANDLE jobs[logging::kCommandCount] = {};
    int which[logging::kCommandCount] = {};  // the command of each started process
    int failed = 0, started = 0;
    for (int i = 0; i < logging::kCommandCount; ++i) {
        if (statuses) statuses[i] = -1;
        PROCESS_INFORMATION pi{};
        if (!startSuspended(g_guard.lines[i], g_guard.folder, &pi)) {
            ++failed;
            continue;
        }
        jobs[started] = CreateJobObjectW(nullptr, nullptr);
        if (jobs[started] && !AssignProcessToJobObject(jobs[started], pi.hProcess)) {
            CloseHandle(jobs[started]);
            jobs[started] = nullptr;
        }
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        which[started] = i;
        processes[started++] = pi.hProcess;
    }
    if (started > 0)
        WaitForMultipleObjects(static_cast<DWORD>(started), processes, TRUE, leftUntil(deadline));
    for (int i = 0; i < started; ++i) {
        int status = -1;
        if (WaitForSingleObject(processes[i], 0) != WAIT_OBJECT_0) {
            if (jobs[i]) TerminateJobObject(jobs[i], 1);
            TerminateProcess(processes[i], 1);
        } else {
            DWORD code = 1;
            if (GetExitCodeProcess(processes[i], &code)) status = static_cast<int>(code);
        }
        if (statuses) statuses[which[i]] = status;
        if (status != 0) ++failed;
        if (jobs[i]) CloseHandle(jobs[i]);
        CloseHandle(processes[i]);
    }
    return failed;
}

// ------------------------------------------------------------ what a stop left on
// Deletes that a stop could not run to their end (the system ends the
// process about 5 s after the console closes or the session ends) are
// recorded in a file of ours beside the launcher, and named at every
// start until logging has been switched off. Written without the heap:
// the handler writes it too.

constexpr wchar_t kLeftOnName[] = L"Dorvex logging left on.txt";
constexpr char kLeftOnStop[] = "stopped by ";

// Whether an open handle is the record itself: a regular file, no link or
// device, that the file system names by the record's final path.
bool isTheRecord(HANDLE file) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info) ||
        (info.FileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    wchar_t named[MAX_PATH + 1] = {};
    DWORD n = GetFinalPathNameByHandleW(file, named, MAX_PATH + 1,
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return n > 0 && n <= MAX_PATH && win32::sameText(named, g_guard.recordFinal);
}

// Adds the deletes whose status is not 0 to the record, made new or
// appended to when it is ours.
void recordLeftOn(LONG kind, const int* statuses) {
    if (!g_guard.record[0] || !g_guard.recordFinal[0]) return;
    char text[2048] = {};
    append(text, sizeof text, kLeftOnStop);
    append(text, sizeof text, stop::kKinds[kind >= 0 ? kind : 0]);
    append(text, sizeof text, "\r\n");
    for (int i = 0; i < logging::kCommandCount; ++i) {
        if (statuses[i] == 0) continue;
        char line[128] = {};
        for (size_t c = 0; logging::kOff[i][c] && c + 1 < sizeof line; ++c)
            line[c] = static_cast<char>(logging::kOff[i][c]);  // the commands are ASCII
        append(text, sizeof text, line);
        append(text, sizeof text, "\r\n");
    }
    HANDLE made = CreateFileW(g_guard.record, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
        made = CreateFileW(g_guard.record, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    win32::File file(made);
    if (!file || !isTheRecord(file.get())) return;
    DWORD written = 0;
    WriteFile(file.get(), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

// The record goes once logging is off: every delete ended with 0.
void forgetLeftOn() {
    const std::wstring self = win32::modulePath();
    if (!self.empty()) win32::deleteInside(win32::inside(win32::folderOf(self)), kLeftOnName);
}

// The stop of a run by `kind` (an index of stop::kKinds), from the
// console's handler or the session's window: asks the run to stop, ends
// what it waits for when it does not, and when it does not return in time
// switches logging off itself and ends the process, all within `budgetMs`
// of its start. When the run returns, the main thread switches logging off
// within the same deadline and this waits for its closing block.
void stopTheRun(LONG kind, DWORD budgetMs) {
    const DWORD start = GetTickCount();
    const DWORD deadline = start + budgetMs;
    const DWORD ask = budgetMs / 4;  // the run's own stop, before its commands are ended
    if (InterlockedCompareExchange(&g_guard.handled, 1, 0) != 0) {
        WaitForSingleObject(
            g_guard.finished,
            leftUntil(static_cast<DWORD>(InterlockedCompareExchange(&g_guard.deadline, 0, 0))));
        return;
    }
    InterlockedExchange(&g_guard.budget, static_cast<LONG>(budgetMs));
    InterlockedExchange(&g_guard.deadline, static_cast<LONG>(deadline));
    InterlockedExchange(&g_guard.kind, kind);
    say("the run was stopped by ", stop::kKinds[kind], "; it ends at its next step.");
    SetEvent(g_guard.stops[kind]);
    if (WaitForSingleObject(g_guard.runReturned, ask) != WAIT_OBJECT_0) {
        endDescendants();
        DWORD untilDeletes = leftUntil(deadline - kDeletesReserveMs);
        if (WaitForSingleObject(g_guard.runReturned, untilDeletes) != WAIT_OBJECT_0 &&
            InterlockedCompareExchange(&g_guard.speaker, 2, 0) == 0) {
            // The run does not return: logging goes off from here, without
            // the run's locks, and the process ends.
            if (!isSet(g_guard.loggingOn)) {
                say("the run did not end in time; verbose sync logging is off: the run had not "
                    "switched it on, or had switched it off again.");
            } else if (int statuses[logging::kCommandCount];
                       runTheDeletes(deadline, statuses) == 0) {
                say("the run did not end in time; verbose sync logging is off again: its ",
                    kCountText, " preferences were removed.");
            } else {
                recordLeftOn(kind, statuses);
                say("the run did not end in time; verbose sync logging may still be on: switch it "
                    "off with ",
                    g_guard.offCommand);
            }
            TerminateProcess(GetCurrentProcess(), kStoppedByConsole);
        }
    }
    // The run returned: the main thread switches logging off, packs the
    // archive and closes with its block.
    WaitForSingleObject(g_guard.finished, leftUntil(deadline));
}

// A stop once the run has returned is none: the run's own result stands
// and its closing block goes on.
bool stopMeetsTheRun() { return g_guard.ready && g_guard.running && !isSet(g_guard.runReturned); }

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (!g_guard.ready || !g_guard.running) return FALSE;
    if (!stopMeetsTheRun()) return TRUE;
    const bool closing = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
    LONG kind = event == CTRL_C_EVENT       ? 0
                : event == CTRL_BREAK_EVENT ? 1
                : event == CTRL_CLOSE_EVENT ? 2
                                            : 3;
    stopTheRun(kind, closing ? kClosingBudgetMs : kAskedBudgetMs);
    return TRUE;
}

// ------------------------------------------------------------ the session
// A console program that loads user32 gets no CTRL_LOGOFF_EVENT or
// CTRL_SHUTDOWN_EVENT: the user signing out or the machine shutting down
// comes as WM_QUERYENDSESSION and WM_ENDSESSION to its top-level windows.
// A hidden one, on a thread of its own, stops the run as the console
// closing does. Where no top-level window can be made (Wine without a
// display), a message-only one takes the same messages when they are sent
// to it.

constexpr wchar_t kSessionWindowClass[] = L"Dorvex session end";

LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYENDSESSION) return TRUE;  // the stop follows at WM_ENDSESSION
    if (message == WM_ENDSESSION) {
        if (wParam && stopMeetsTheRun()) stopTheRun(3, kClosingBudgetMs);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD WINAPI sessionWindowThread(void*) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = onSessionMessage;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kSessionWindowClass;
    if (!RegisterClassW(&windowClass)) return 1;
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window)
        window = CreateWindowExW(0, kSessionWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 windowClass.hInstance, nullptr);
    if (!window) return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}

// The application-support folder (<common program files>\Ostrel\Dravenly,
// reached from the device-support folder) where the logging commands run,
// or empty with the reason in *why.
std::wstring applicationSupportFolder(std::string* why) {
    const std::optional<std::wstring> device =
        win32::commonProgramFiles(maker::kDeviceSupportSubFolder);
    if (!device) {
        *why = "the maker's device-support folder is missing: " +
               printable(win32::commonProgramFilesShown(maker::kDeviceSupportSubFolder));
        return {};
    }
    const std::wstring given = win32::joined(*device, maker::kFromDeviceSupport);
    const std::wstring folder = fullPath(given);
    if (folder.empty() || !win32::isFolder(folder)) {
        *why = "the maker's application-support folder is missing: " +
               printable(folder.empty() ? given : folder);
        return {};
    }
    return folder;
}

}  // namespace

std::string deletesNotDone(const std::vector<int>& statuses, unsigned limitSeconds) {
    std::string lines;
    for (size_t i = 0; i < statuses.size() && i < logging::kCommandCount; ++i) {
        if (statuses[i] == 0) continue;
        const int status = statuses[i];
        lines +=
            "  " + printable(logging::kOff[i]) + " (" +
            (status == -1 ? "it did not start or ran over " + std::to_string(limitSeconds) + " s"
             : status == 9009 ? std::string("ended with 9009: not found")
                              : "ended with " + std::to_string(status)) +
            ")\n";
    }
    return lines;
}

int loggingOff(const std::string& program) {
    std::string why;
    std::wstring folder = applicationSupportFolder(&why);
    if (!folder.empty() && !win32::exists(win32::joined(folder, L"mervane.exe")))
        why = "the maker's preferences tool mervane.exe is missing from " + printable(folder);
    if (!why.empty()) {
        say(stderr, "%s: cannot switch verbose sync logging off: %s\n", program.c_str(),
            why.c_str());
        return 1;
    }
    say(stdout, "Switching verbose sync logging off in %s\n", printable(folder).c_str());
    std::fflush(stdout);
    // Only a delete that ended with 0 removed its preference: what the
    // preferences tool answers for one that was not set is not known, so
    // any other status leaves it possibly set.
    std::string removed;
    std::vector<int> statuses;
    for (const wchar_t* command : logging::kOff) {
        std::wstring line = interpreterLine(command);
        statuses.push_back(runBounded(&line[0], folder.c_str(), kAskedCommandLimitMs));
        if (statuses.back() == 0)
            removed += (removed.empty() ? "" : ", ") +
                       printable(command).substr(sizeof "mervane.exe delete " - 1);
    }
    const std::string left = deletesNotDone(statuses, kAskedCommandLimitMs / 1000);
    if (left.empty()) {
        forgetLeftOn();
        say(stdout, "Verbose sync logging is off. Removed: %s.\n", removed.c_str());
        return 0;
    }
    if (!removed.empty()) say(stdout, "Removed: %s.\n", removed.c_str());
    std::fflush(stdout);
    const size_t count = static_cast<size_t>(std::count(left.begin(), left.end(), '\n'));
    say(stderr,
        "%s: verbose sync logging may still be on: %zu of its %d preferences may still "
        "be set; these deletes did not end with 0:\n%s"
        "What to do: the preferences tool's lines above say why; once that is mended, "
        "run \"%s\" --logging-off again.\n",
        program.c_str(), count, logging::kCommandCount, left.c_str(),
        printable(win32::modulePath()).c_str());
    return 1;
}

namespace {

// A named event of this run's own: one that exists already is another
// program's (its state is not ours to trust), and none is made then.
HANDLE ownEvent(const std::string& program, const std::string& offCommand,
                const std::wstring& name) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (event && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        launcher::say(stderr,
                      "%s: Ctrl+C is not guarded in this run: the event %s exists already (another "
                      "program made it); a Ctrl+C ends the run at once, and verbose sync logging "
                      "may then stay on: switch it off with %s\n",
                      program.c_str(), printable(name).c_str(), offCommand.c_str());
        return nullptr;
    }
    return event;
}

}  // namespace

void guardRun(const std::string& program, const std::string& offCommand) {
    const DWORD self = GetCurrentProcessId();
    for (int kind = 0; kind < stop::kKindCount; ++kind) {
        g_guard.stops[kind] = ownEvent(program, offCommand, stop::eventName(self, kind));
        if (!g_guard.stops[kind]) {
            for (int made = 0; made < kind; ++made) {
                CloseHandle(g_guard.stops[made]);
                g_guard.stops[made] = nullptr;
            }
            return;
        }
    }
    g_guard.loggingOn = ownEvent(program, offCommand, stop::loggingOnEventName(self));
    g_guard.runReturned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_guard.finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_guard.loggingOn || !g_guard.runReturned || !g_guard.finished) return;
    std::string why;
    std::wstring folder = applicationSupportFolder(&why);
    // Without it the run stops before it switches logging on.
    if (!folder.empty() && folder.size() <= MAX_PATH) folder.copy(g_guard.folder, MAX_PATH);
    for (int i = 0; i < logging::kCommandCount; ++i)
        interpreterLine(logging::kOff[i]).copy(g_guard.lines[i], 511);
    program.copy(g_guard.program, sizeof g_guard.program - 1);
    offCommand.copy(g_guard.offCommand, sizeof g_guard.offCommand - 1);
    const std::wstring own = win32::folderOf(win32::modulePath());
    const std::wstring record = win32::joined(own, kLeftOnName);
    const std::wstring recordFinal = win32::joined(win32::finalPath(own), kLeftOnName);
    if (!own.empty() && record.size() <= MAX_PATH && recordFinal.size() <= MAX_PATH) {
        record.copy(g_guard.record, MAX_PATH);
        recordFinal.copy(g_guard.recordFinal, MAX_PATH);
    }
    g_guard.ready = true;
    InterlockedExchange(&g_guard.running, 1);
    // A process started in a new process group has Ctrl+C turned off.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    // It lives as long as the process; the process's end ends it.
    HANDLE session = CreateThread(nullptr, 0, sessionWindowThread, nullptr, 0, nullptr);
    if (session) CloseHandle(session);
}

const char* runReturned() {
    if (!g_guard.ready) return nullptr;
    if (InterlockedCompareExchange(&g_guard.speaker, 1, 0) == 2) Sleep(INFINITE);  // ends it
    SetEvent(g_guard.runReturned);
    LONG kind = InterlockedCompareExchange(&g_guard.kind, -1, -1);
    return kind >= 0 ? stop::kKinds[kind] : nullptr;
}

bool loggingWasOn() { return isSet(g_guard.loggingOn); }

unsigned switchOffLimitSeconds() {
    // A stop that set a deadline bounds the deletes by what is left of it.
    return InterlockedCompareExchange(&g_guard.deadline, 0, 0)
               ? static_cast<unsigned>(InterlockedCompareExchange(&g_guard.budget, 0, 0)) / 1000
               : kCommandLimitMs / 1000;
}

std::vector<int> switchOffAfterStop() {
    std::vector<int> statuses(logging::kCommandCount, -1);
    if (!g_guard.folder[0]) return statuses;
    // Within the stop's deadline; a stop that set none (the run saw it
    // before the handler went on) leaves the deletes their usual time.
    LONG deadline = InterlockedCompareExchange(&g_guard.deadline, 0, 0);
    if (runTheDeletes(deadline ? static_cast<DWORD>(deadline) : GetTickCount() + kCommandLimitMs,
                      statuses.data()) == 0)
        forgetLeftOn();
    else
        recordLeftOn(InterlockedCompareExchange(&g_guard.kind, -1, -1), statuses.data());
    return statuses;
}

void sayWhatAStopLeftOn(const std::string& program) {
    const std::wstring self = win32::modulePath();
    if (self.empty()) return;
    win32::File file = win32::openInside(win32::inside(win32::folderOf(self)), kLeftOnName,
                                         GENERIC_READ, FILE_SHARE_READ);
    std::string text;
    if (!file || !win32::readWhole(file.get(), 1 << 16, &text)) return;
    // Only the deletes of the table and the stops' names are said, in
    // their order, each once: the record holds nothing else of ours.
    std::string stops, deletes;
    for (int kind = 0; kind < stop::kKindCount; ++kind)
        if (text.find(kLeftOnStop + std::string(stop::kKinds[kind]) + "\r\n") != std::string::npos)
            stops += (stops.empty() ? "" : " or ") + std::string(stop::kKinds[kind]);
    for (const wchar_t* command : logging::kOff)
        if (text.find(printable(command) + "\r\n") != std::string::npos)
            deletes += "  " + printable(command) + "\n";
    if (deletes.empty()) return;
    say(stderr,
        "%s: verbose sync logging may still be on: after a run stopped by %s, these deletes "
        "did not end with 0 within the stop's time:\n%s"
        "Switch it off with:\n%s"
        "(Said at each start until it is off: --logging-off or a run switches it off.)\n",
        program.c_str(), stops.empty() ? "the console" : stops.c_str(), deletes.c_str(),
        typedCommands(self, {L"--logging-off"}).c_str());
}

void forgetWhatAStopLeftOnOnceOff(const manifest::Parsed& m) {
    // The run's own deletes, as its manifest records their statuses.
    for (const wchar_t* command : logging::kOff) {
        const std::string done = printable(command) + " (exit status 0,";
        bool found = false;
        for (const manifest::Fact& f : m.facts)
            found = found || (f.key.rfind("Command ", 0) == 0 && f.value.rfind(done, 0) == 0);
        if (!found) return;
    }
    forgetLeftOn();
}

void endGuard() {
    InterlockedExchange(&g_guard.running, 0);
    if (g_guard.finished) SetEvent(g_guard.finished);
}

}  // namespace launcher
