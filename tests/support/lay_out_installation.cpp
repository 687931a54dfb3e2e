// lay-out-installation ROOT: lays out the simulated installation that the
// end-to-end tests use, with its app-data and control folders below ROOT,
// and has the stand-in sync tool leave its logs in ROOT\AppData.
#include <cstdio>
#include <exception>

#include "core.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lay-out-installation ROOT\n");
        return 2;
    }
    try {
        support::Installation install(argv[1]);
        install.layOut();
        install.tarnixLeavesLogsIn(install.appData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lay-out-installation: %s\n", e.what());
        return 1;
    }
    return 0;
}
