// Times the report writer on large dictionaries and the versions report on
// the sync library folder it runs against (scripts/bench lays that out).
//   reports_bench writer N RESULTS   best of 5 writes of an N-entry report
//   reports_bench versions RESULTS   best of 5 versions reports
//   reports_bench versions-once RESULTS
//                                     the time of one versions report
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "clock.h"
#include "reports.h"

namespace {

template <typename Fn>
double best(Fn fn) {
    double fastest = 1e30;
    for (int i = 0; i < 5; ++i) {
        zv::ReleaseScopeGuard scope;
        double start = seconds();
        fn();
        double took = seconds() - start;
        scope.close();
        if (took < fastest) fastest = took;
    }
    return fastest;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wcscmp(argv[1], L"writer") == 0) {
        long n = std::wcstol(argv[2], nullptr, 10);
        zv::ReleaseScopeGuard scope;
        zv::Dictionary* d = zv::Dictionary::withCapacity(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i)
            d->set(zv::String::withFormat("plugins\\group %03ld\\module %06ld.dll", i % 997, i),
                   zv::String::withFormat("%ld.5.0.%ld", i % 100, i % 65536));
        double t =
            best([&] { WriteDictionaryToFile(zv::String::withUTF8("XEMB Versions"), argv[3], d); });
        std::printf("writer %ld entries: %.2f ms\n", n, t * 1000);
        return 0;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"versions") == 0) {
        double t = best([&] { reportVersions(argv[2]); });
        std::printf("versions report: %.2f ms\n", t * 1000);
        return 0;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"versions-once") == 0) {
        double start = seconds();
        bool ok;
        {
            zv::ReleaseScopeGuard scope;
            ok = reportVersions(argv[2]);
        }
        std::printf("dorvex time: %.2f ms\n", (seconds() - start) * 1000);
        return ok ? 0 : 1;
    }
    std::fprintf(
        stderr,
        "usage: reports_bench writer N RESULTS | versions RESULTS | versions-once RESULTS\n");
    return 2;
}
