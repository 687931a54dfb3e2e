// A peer of the log collection that a user might pick instead: the command
// interpreter's COPY of LOGS\ketu.*.log into RESULTS, then DEL of the same
// pattern, as one command line; nothing checked, nothing flushed.
//   collect_peer LOGS RESULTS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: collect_peer LOGS RESULTS\n");
        return 2;
    }
    const std::wstring logs = std::wstring(L"\"") + argv[1] + L"\\ketu.*.log\"";
    const std::wstring command =
        L"COPY /Y " + logs + L" \"" + argv[2] + L"\" > NUL && DEL /Q " + logs + L" > NUL";
    std::fflush(stdout);
    double start = seconds();
    int status = _wsystem(command.c_str());
    std::printf("peer time: %.2f ms, status %d\n", (seconds() - start) * 1000, status);
    return status == 0 ? 0 : 1;
}
