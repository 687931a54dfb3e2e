// The floor for the log collection: only the platform calls that moving a
// log needs, with nothing of the framework. For each LOGS\ketu.*.log: open
// it, read it while hashing (SHA-256 through BCrypt) and write the copy
// into RESULTS, flush it and check its close, read the copy back while
// hashing, compare, delete the log through the handle that read it.
//   collect_floor LOGS RESULTS
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "win32.h"

namespace {

std::vector<unsigned char> buffer(1 << 16);

// Hashes what `from` reads to its end, writing it to `to` unless that is
// null; false on any failure.
bool hashThrough(BCRYPT_ALG_HANDLE algorithm, HANDLE from, HANDLE to, unsigned char digest[32]) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) < 0) return false;
    bool ok = true;
    for (DWORD n = 0; ok;) {
        ok = ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr);
        if (!ok || n == 0) break;
        DWORD written = 0;
        ok = BCryptHashData(hash, buffer.data(), n, 0) >= 0 &&
             (!to || (WriteFile(to, buffer.data(), n, &written, nullptr) && written == n));
    }
    ok = ok && BCryptFinishHash(hash, digest, 32, 0) >= 0;
    BCryptDestroyHash(hash);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: collect_floor LOGS RESULTS\n");
        return 2;
    }
    std::wstring logs = argv[1], results = argv[2];
    double start = seconds();
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return 1;
    unsigned moved = 0, failed = 0;
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileExW((logs + L"\\ketu.*.log").c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0));
    for (bool more = static_cast<bool>(find); more; more = FindNextFileW(find.get(), &found)) {
        std::wstring source = logs + L"\\" + found.cFileName;
        std::wstring target = results + L"\\" + found.cFileName;
        unsigned char read[32], copied[32];
        win32::File from(CreateFileW(source.c_str(), GENERIC_READ | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        win32::File to(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        // Flushed, and its close checked, before the log goes.
        bool ok = from && to && hashThrough(algorithm, from.get(), to.get(), read) &&
                  FlushFileBuffers(to.get()) && CloseHandle(to.release());
        if (ok) {
            win32::File back(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ok = back && hashThrough(algorithm, back.get(), nullptr, copied) &&
                 std::memcmp(read, copied, sizeof read) == 0;
        }
        FILE_DISPOSITION_INFO gone{TRUE};
        ok = ok && SetFileInformationByHandle(from.get(), FileDispositionInfo, &gone, sizeof gone);
        from.reset();
        ++(ok ? moved : failed);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    std::printf("floor time: %.2f ms, %u moved, %u failed\n", (seconds() - start) * 1000, moved,
                failed);
    return failed == 0 ? 0 : 1;
}
