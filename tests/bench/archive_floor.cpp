// The floor for the archive: a plain zip of the files of a folder (not
// below it) through zlib at level 6, as a minimal writer makes it and
// nothing else: for each file, open it, read it while taking its CRC-32
// and deflating it (raw, as zip holds it) into the archive after its local
// header, then write the CRC-32 and sizes into that header; then the
// central directory and the end record. No SHA-256, no flush, no check.
//   archive_floor FOLDER ZIP
#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clock.h"
#include "win32.h"

namespace {

void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, unsigned long v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}

bool writeAll(HANDLE to, const void* data, size_t n) {
    DWORD written = 0;
    return n == 0 ||
           (WriteFile(to, data, static_cast<DWORD>(n), &written, nullptr) && written == n);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: archive_floor FOLDER ZIP\n");
        return 2;
    }
    const std::wstring folder = argv[1];
    double start = seconds();
    HANDLE zip = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (zip == INVALID_HANDLE_VALUE) return 1;
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    std::string directory;
    unsigned long at = 0, count = 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return 1;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::string name = win32::toUtf8(found.cFileName).value_or("?");
        HANDLE source =
            CreateFileW((folder + L"\\" + found.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ,
                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (source == INVALID_HANDLE_VALUE) return 1;
        std::string header;
        put32(header, 0x04034b50);
        put16(header, 20);
        put16(header, 1u << 11);
        put16(header, 8);
        put32(header, 0);  // time and date
        put32(header, 0);  // CRC-32 and sizes, once known
        put32(header, 0);
        put32(header, 0);
        put16(header, static_cast<unsigned>(name.size()));
        put16(header, 0);
        header += name;
        if (!writeAll(zip, header.data(), header.size())) return 1;
        z_stream z{};
        if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
        unsigned long crc = crc32(0L, Z_NULL, 0), size = 0, compressed = 0;
        for (bool last = false; !last;) {
            DWORD got = 0;
            if (!ReadFile(source, in.data(), static_cast<DWORD>(in.size()), &got, nullptr))
                return 1;
            last = got == 0;
            crc = crc32(crc, in.data(), got);
            size += got;
            z.next_in = in.data();
            z.avail_in = got;
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                size_t produced = out.size() - z.avail_out;
                if (!writeAll(zip, out.data(), produced)) return 1;
                compressed += produced;
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        CloseHandle(source);
        std::string known;
        put32(known, crc);
        put32(known, compressed);
        put32(known, size);
        LARGE_INTEGER patch, here;
        patch.QuadPart = at + 14;
        here.QuadPart = at + header.size() + compressed;
        if (!SetFilePointerEx(zip, patch, nullptr, FILE_BEGIN) ||
            !writeAll(zip, known.data(), known.size()) ||
            !SetFilePointerEx(zip, here, nullptr, FILE_BEGIN))
            return 1;
        put32(directory, 0x02014b50);
        put16(directory, (3 << 8) | 63);
        put16(directory, 20);
        put16(directory, 1u << 11);
        put16(directory, 8);
        put32(directory, 0);
        directory += known;
        put16(directory, static_cast<unsigned>(name.size()));
        put32(directory, 0);  // extra and comment
        put32(directory, 0);  // disk and internal attributes
        put32(directory, 0100644ul << 16);
        put32(directory, at);
        directory += name;
        at = static_cast<unsigned long>(here.QuadPart);
        ++count;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::string end;
    put32(end, 0x06054b50);
    put32(end, 0);
    put16(end, count);
    put16(end, count);
    put32(end, static_cast<unsigned long>(directory.size()));
    put32(end, at);
    put16(end, 0);
    if (!writeAll(zip, directory.data(), directory.size()) ||
        !writeAll(zip, end.data(), end.size()))
        return 1;
    CloseHandle(zip);
    std::printf("floor time: %.1f\n", (seconds() - start) * 1000);
    return 0;
}
