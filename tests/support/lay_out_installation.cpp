// lay-out-installation ROOT: lays out the simulated installation that the
// end-to-end tests use, with its app-data and control folders below ROOT,
// has the stand-in sync tool leave its logs in ROOT\AppData, and prints
// where each folder is, one "name: path" line each.
#include <cstdio>
#include <exception>
#include <utility>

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
        const std::pair<const char*, std::wstring> folders[] = {
            {"product", install.product()},
            {"device support", install.deviceSupport()},
            {"application support", install.appSupport()},
            {"app data", install.appData()},
            {"control", install.control()},
        };
        for (auto& [name, path] : folders)
            std::printf("%s: %s\n", name, support::utf8(path).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lay-out-installation: %s\n", e.what());
        return 1;
    }
    return 0;
}
