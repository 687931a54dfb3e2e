// The floor for --check of a results folder: every byte read and hashed
// once, and nothing else. Reads the manifest "XEMB Run" whole and hashes it
// (against "XEMB Run.sha256"), then, for each "<SHA-256>  <name>" line,
// opens the file, reads it while hashing (SHA-256 through BCrypt, one
// provider, one buffer) and compares; then each archive Dorvex-*.zip beside
// them against its .sha256, as --check does.
//   check_floor FOLDER
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clock.h"
#include "win32.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: check_floor FOLDER\n");
        return 2;
    }
    const std::wstring folder = argv[1];
    double start = seconds();
    win32::Algorithm provider = win32::openSha256();
    std::vector<unsigned char> buffer(1 << 16);
    auto manifest = win32::readWhole(folder + L"\\XEMB Run", 64u << 20);
    auto seal = win32::readWhole(folder + L"\\XEMB Run.sha256", 256);
    std::string sha;
    if (!manifest || !seal || !win32::sha256OfText(provider.get(), *manifest, &sha) ||
        seal->compare(0, 64, sha) != 0)
        return 1;
    unsigned files = 0, problems = 0;
    for (size_t at = 0; at < manifest->size();) {
        size_t end = manifest->find('\n', at);
        if (end == std::string::npos) end = manifest->size();
        std::string line = manifest->substr(at, end - at);
        at = end + 1;
        if (line.size() < 67 || line.compare(64, 2, "  ") != 0 ||
            line.find_first_not_of("0123456789abcdef") != 64)
            continue;
        auto name = win32::toWide(line.substr(66));
        win32::File file(CreateFileW((folder + L"\\" + name.value_or(L"?")).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        uint64_t size = 0;
        std::string digest;
        ++files;
        if (!file || !win32::hashFile(file.get(), provider.get(), buffer, &size, &digest) ||
            line.compare(0, 64, digest) != 0)
            ++problems;
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\Dorvex-*.zip").c_str(), &found);
    for (bool more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &found)) {
        const std::wstring zip = folder + L"\\" + found.cFileName;
        auto sums = win32::readWhole(zip + L".sha256", 4096);
        win32::File file(CreateFileW(zip.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        uint64_t size = 0;
        std::string digest;
        ++files;
        if (!sums || !file ||
            !win32::hashFile(file.get(), provider.get(), buffer, &size, &digest) ||
            sums->compare(0, 64, digest) != 0)
            ++problems;
    }
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    std::printf("%u files, %u problems\nfloor time: %.1f\n", files, problems,
                (seconds() - start) * 1000);
    return problems == 0 && files > 0 ? 0 : 1;
}
