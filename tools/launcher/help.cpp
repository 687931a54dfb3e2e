// The help text: what Dorvex does, its modes, results and where the system
// log is.
#include <cstdio>
#include <string>

#include "build_identity.h"
#include "ketu_files.h"
#include "launcher.h"

namespace launcher {

void printHelp(const std::string& program) {
    const char* p = program.c_str();
    std::wstring folder = ketu::logFolder();
    std::printf(
        // The identity is up to 20 columns (0.1.0+g1a2b3c4+dirty).
        "Dorvex %s collects, into one results folder, what a support\n"
        "engineer needs to analyse one sync of one device: the file version of every\n"
        "program below the sync library's folder, the time-zone settings, and the logs\n"
        "of one sync run under verbose logging.\n"
        "\n"
        "usage: %s DeviceId TargetId ResultsPath AppDataDirectoryPath\n"
        "       %s --check <results folder or archive>\n"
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
        "Options stand alone, in any case; four arguments are always a run.\n"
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
        DORVEX_VERSION, p, p, p, p, p, p, p,
        folder.empty() ? "(none: neither KETU_LOG_DIR nor APPDATA is set)"
                       : printable(folder).c_str());
}

}  // namespace launcher
