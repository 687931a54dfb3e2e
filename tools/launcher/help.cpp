// The console's one way in (say), and the help text: what Dorvex does, its
// modes, results and where the system log is.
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

Progress::Progress(const char* what, size_t all)
    : what_(what), all_(all), console_(isConsole(stderr)) {
    if (console_) show();
}

Progress::~Progress() {
    if (!console_) return;
    // The line goes; the title stays the shell's to set again.
    writeText(stderr, "\r" + std::string(79, ' ') + "\r");
}

void Progress::done(size_t n) {
    done_ += n;
    if (console_ && GetTickCount() - shown_ >= 250) show();
}

void Progress::show() {
    const std::string text = std::string(what_) + ": " + std::to_string(done_) + " of " +
                             std::to_string(all_) + " files";
    writeText(stderr, "\r" + text.substr(0, 79));
    SetConsoleTitleW(win32::toWide("Dorvex " + text).value_or(L"Dorvex").c_str());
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
    writeText(stream, text);
}

void printHelp(const std::string& program) {
    const char* p = program.c_str();
    std::wstring folder = ketu::logFolder();
    say(stdout,
        "Dorvex %s collects, into one results folder, what a support engineer needs to\n"
        "analyse one sync of one device: the file version of every program below the\n"
        "sync library's folder, the time-zone settings, and the logs of one sync run\n"
        "under verbose logging.\n"
        "\n"
        "usage: %s DeviceId TargetId ResultsPath AppDataDirectoryPath\n"
        "       %s --check <results folder or archive>\n"
        "       %s --compare <results folder or archive> <results folder or archive>\n"
        "       %s --mask <results folder or archive> [--keywords <file>]\n"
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
        "  --mask <results folder or archive> [--keywords <file>]\n"
        "      writes beside the archive a masked copy to send where names of people\n"
        "      and machines must not go: computer, user and profile names, the SID,\n"
        "      IP and MAC addresses, e-mail addresses and each word of the keywords\n"
        "      file (one per line) replaced by stand-ins, the same everywhere. The map\n"
        "      of originals to stand-ins, \"XEMB Mask Map\", stays in the results folder.\n"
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
