// The console's one way in (say), and the help text: what Dorvex does, its
// modes, results and where the system log is.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "build_identity.h"
#include "ketu_files.h"
#include "launcher.h"

namespace launcher {

namespace {

HANDLE handleOf(std::FILE* stream) {
    return GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

}  // namespace

bool isConsole(std::FILE* stream) {
    DWORD mode = 0;
    HANDLE handle = handleOf(stream);
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

bool writeText(std::FILE* stream, const std::string& text) {
    if (!isConsole(stream)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return false;
    }
    // What the runtime holds for this stream comes first.
    std::fflush(stream);
    std::wstring wide;
    if (int n =
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        n > 0) {
        wide.resize(static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    }
    HANDLE handle = handleOf(stream);
    // The console takes a limited amount per call on older Windows.
    for (size_t at = 0; at < wide.size();) {
        DWORD n = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192)), written = 0;
        if (!WriteConsoleW(handle, wide.data() + at, n, &written, nullptr) || written == 0) break;
        at += written;
    }
    return true;
}

namespace {

// The console a pipe's bytes go to, as UTF-16; a UTF-8 sequence cut
// between two reads waits for its end.
DWORD WINAPI relay(void* argument) {
    auto* stream = static_cast<HANDLE*>(argument);
    HANDLE read = stream[0], console = stream[1];
    delete[] stream;
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        // Up to the last whole sequence: a lead byte whose sequence is cut
        // stays for the next read.
        size_t whole = pending.size();
        for (size_t back = 1; back <= 3 && back <= pending.size(); ++back) {
            unsigned char c = static_cast<unsigned char>(pending[pending.size() - back]);
            if ((c & 0xC0) == 0x80) continue;  // a continuation byte
            size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (length > back) whole = pending.size() - back;
            break;
        }
        std::wstring wide;
        if (int n = MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(whole),
                                        nullptr, 0);
            n > 0) {
            wide.resize(static_cast<size_t>(n));
            MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(whole), &wide[0], n);
        }
        for (size_t at = 0; at < wide.size();) {
            DWORD n = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192)), written = 0;
            if (!WriteConsoleW(console, wide.data() + at, n, &written, nullptr) || !written) break;
            at += written;
        }
        pending.erase(0, whole);
    }
    CloseHandle(read);
    return 0;
}

}  // namespace

ConsoleRelay::ConsoleRelay() {
    const std::pair<std::FILE*, DWORD> standard[2] = {{stdout, STD_OUTPUT_HANDLE},
                                                      {stderr, STD_ERROR_HANDLE}};
    for (int i = 0; i < 2; ++i) {
        auto [file, which] = standard[i];
        if (!isConsole(file)) continue;
        Stream& s = streams_[i];
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write = nullptr;
        if (!CreatePipe(&s.read, &write, &inherit, 0)) continue;
        // Our end of it is no child's.
        SetHandleInformation(s.read, HANDLE_FLAG_INHERIT, 0);
        std::fflush(file);
        s.fd = _fileno(file);
        s.which = which;
        // A copy of the console's handle: the one behind the descriptor
        // goes when the pipe takes its place.
        s.saved = _dup(s.fd);
        s.console = s.saved >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(s.saved)) : nullptr;
        int piped = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_TEXT);
        if (s.saved < 0 || piped < 0 || _dup2(piped, s.fd) != 0) {
            if (piped >= 0) _close(piped);
            if (s.saved >= 0) _close(s.saved);
            CloseHandle(s.read);
            s = Stream{};
            continue;
        }
        _close(piped);
        SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(s.fd)));
        auto* argument = new HANDLE[2]{s.read, s.console};
        s.thread = CreateThread(nullptr, 0, relay, argument, 0, nullptr);
        if (!s.thread) delete[] argument;
    }
}

ConsoleRelay::~ConsoleRelay() {
    for (Stream& s : streams_) {
        if (s.saved < 0) continue;
        std::fflush(s.fd == _fileno(stdout) ? stdout : stderr);
        // The console again: our write end goes, and the relay ends once
        // every program that holds the pipe has let it go.
        _dup2(s.saved, s.fd);
        SetStdHandle(s.which, reinterpret_cast<HANDLE>(_get_osfhandle(s.fd)));
    }
    for (Stream& s : streams_) {
        if (!s.thread) continue;
        // A program the run started that still runs may hold the pipe: the
        // relay is not waited for beyond a moment.
        WaitForSingleObject(s.thread, 1000);
        CloseHandle(s.thread);
    }
    // The relay writes to the copy until it ends.
    for (Stream& s : streams_)
        if (s.saved >= 0) _close(s.saved);
}

namespace {

// The one whose line may be on the console, so that what say() writes
// meanwhile does not run on from it.
Progress* shownLine = nullptr;

std::string megabytes(uint64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(n) / (1 << 20));
    return text;
}

}  // namespace

Progress::Progress(const char* what, size_t all, uint64_t allBytes)
    : what_(what), all_(all), allBytes_(allBytes), line_(isConsole(stderr)) {
    showNow();
}

// The title stays the shell's to set again.
Progress::~Progress() { clearLine(); }

void Progress::done(size_t n) {
    done_ += n;
    // The last count is shown whenever it comes: the title keeps it.
    if (done_ == all_)
        showNow();
    else
        show();
}

void Progress::bytes(uint64_t n) {
    bytes_ += n;
    show();
}

void Progress::clearLine() {
    if (!onLine_) return;
    onLine_ = false;
    shownLine = nullptr;
    writeText(stderr, "\r" + std::string(79, ' ') + "\r");
}

void Progress::show() {
    // At most four times a second: a console redrawn for every file would
    // cost more than the work it shows.
    if (GetTickCount() - shown_ >= 250) showNow();
}

void Progress::showNow() {
    std::string text = std::string(what_) + ": " + std::to_string(done_) + " of " +
                       std::to_string(all_) + " files";
    if (allBytes_ >= (1 << 20))
        text += ", " + megabytes(bytes_) + " of " + megabytes(allBytes_) + " MB";
    if (line_) {
        writeText(stderr, "\r" + text.substr(0, 79));
        onLine_ = true;
        shownLine = this;
    }
    // Without a console, no one's.
    SetConsoleTitleW(win32::toWide("Dorvex: " + text).value_or(L"Dorvex").c_str());
    shown_ = GetTickCount();
}

void say(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    if (shownLine && isConsole(stream)) shownLine->clearLine();
    writeText(stream, text);
}

void printHelp(const std::string& program) {
    const char* p = program.c_str();
    std::wstring folder = ketu::logFolder();
    say(stdout,
        // The identity is up to 20 columns (0.1.0+g1a2b3c4+dirty).
        "Dorvex %s collects, into one results folder, what a support\n"
        "engineer needs to analyse one sync of one device: the file version of every\n"
        "program below the sync library's folder, the time-zone settings, and the logs\n"
        "of one sync run under verbose logging.\n"
        "\n"
        "usage: %s DeviceId TargetId ResultsPath AppDataDirectoryPath\n"
        "       %s --check <results folder or archive>\n"
        "       %s --compare <results folder or archive>\n"
        "           <results folder or archive>\n"
        "       %s --mask <results folder or archive>\n"
        "           [--keywords <file>] [--out <folder>]\n"
        "       %s --logging-off\n"
        "       %s --self-check [folder]\n"
        "       %s /? | -? | -h | /h | --help | /help | -v | --version | /version\n"
        "\n"
        "  DeviceId              the device (not used by the run itself)\n"
        "  TargetId              the sync target; no white space, control characters\n"
        "                        or any of \" %% ! ^ & | < > ( )\n"
        "  ResultsPath           an existing folder, without logs or the manifest of an\n"
        "                        earlier run\n"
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
        "  3221225786  Ctrl+C, Ctrl+Break or the console closing stopped the run\n"
        "Options stand alone, in any case; a first argument that begins with \"--\", or\n"
        "with \"/\" and a letter, is a mistyped option, never a DeviceId.\n"
        "\n"
        "Results: the reports \"XEMB Versions\" and \"XEMB Time Zones\", the sync logs and\n"
        "the manifest \"XEMB Run\" (how the run went, every file with its size and\n"
        "SHA-256) go into ResultsPath, and then one archive of them all beside them,\n"
        "Dorvex-<TargetId>-<computer name>-<UTC time>.zip, with its SHA-256 in\n"
        "<archive>.sha256. Send both files.\n"
        "  --check <results folder or archive>\n"
        "      checks every file against the manifest (size and SHA-256) and names\n"
        "      each file missing, changed or not listed, and the manifest itself against\n"
        "      XEMB Run.sha256; 0 only when all agree. A cut run's folder (its journal,\n"
        "      no manifest) is listed from the journal and gives 1.\n"
        "  --compare <results folder or archive> <results folder or archive>\n"
        "      says what differs between two runs, a line each: every file whose version\n"
        "      changed, was added or removed, the time-zone settings, Windows and the\n"
        "      outcome; 0 when the versions agree, 1 when they differ.\n"
        "  --mask <results folder or archive> [--keywords <file>] [--out <folder>]\n"
        "      writes beside the archive a masked copy to send where names of people\n"
        "      and machines must not go: computer, user and profile names, the SID,\n"
        "      IP and MAC addresses, e-mail addresses and each word of the keywords\n"
        "      file (one per line) replaced by stand-ins, the same everywhere. The map\n"
        "      of originals to stand-ins, \"XEMB Mask Map\", stays in the results folder;\n"
        "      with --out, both go to that folder instead (for a read-only one).\n"
        "  --logging-off\n"
        "      switches the sync components' verbose logging off again, as a completed\n"
        "      run does; needed after a run that stopped once it had switched it on.\n"
        "  --self-check [folder]\n"
        "      tries, with files of its own in the folder (default: the temporary\n"
        "      folder), each file-system behaviour the log collection relies on; one\n"
        "      line each; 0 only when all hold.\n"
        "System log: ketu.<date>.log in %%APPDATA%%\\Ostrel\\Logs, or in the folder that\n"
        "KETU_LOG_DIR names; here:\n"
        "  %s\n"
        "When a run ends with 2147483647, this program prints on standard error what the\n"
        "run recorded there.\n",
        DORVEX_VERSION, p, p, p, p, p, p, p, p,
        folder.empty() ? "(none: neither KETU_LOG_DIR nor APPDATA is set)"
                       : printable(folder).c_str());
}

}  // namespace launcher
