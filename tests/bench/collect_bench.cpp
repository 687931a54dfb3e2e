// Times the run's log collection step alone (moveLogs) on the app-data
// folder that scripts/bench lays out.
//   collect_bench APPDATA RESULTS
#include <windows.h>

#include <cstdio>

#include "clock.h"
#include "steps.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: collect_bench APPDATA RESULTS\n");
        return 2;
    }
    LogCollection collection;
    double start = seconds();
    bool ok = moveLogs(argv[1], argv[2], &collection);
    double took = seconds() - start;
    std::printf("dorvex time: %.2f ms, %zu moved, %zu left\n", took * 1000,
                collection.collected.size(), collection.left.size());
    return ok ? 0 : 1;
}
