// Times the run's log collection step alone (moveLogs) on the app-data
// folder that scripts/bench lays out, and its platform checks, which fail
// it beyond 50 ms.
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
    // The platform checks come before any log is touched, on each volume:
    // they must stay a small part of the collection.
    constexpr double kChecksLimitMs = 50;
    bool checksQuick = true;
    for (const PlatformChecks& p : collection.platform) {
        std::printf("platform checks: %.2f ms in %ls (limit %.0f ms)\n", p.milliseconds,
                    p.folder.c_str(), kChecksLimitMs);
        checksQuick = checksQuick && p.milliseconds <= kChecksLimitMs;
    }
    if (!checksQuick) std::fprintf(stderr, "collect_bench: the platform checks took too long\n");
    return ok && checksQuick ? 0 : 1;
}
