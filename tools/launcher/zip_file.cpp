// Reading a zip file on disk: zip_read.h's reader through a file handle,
// each entry inflated once and hashed with the seam's SHA-256.
#include <windows.h>

#include <algorithm>

#include "launcher.h"
#include "win32.h"

namespace launcher {

bool FileSource::read(uint64_t at, void* into, size_t n) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(at);
    if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) return false;
    auto* p = static_cast<unsigned char*>(into);
    while (n > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 20)), got = 0;
        if (!ReadFile(file_, p, chunk, &got, nullptr) || got == 0) return false;
        p += got;
        n -= got;
    }
    return true;
}

namespace {

constexpr size_t kKeepLimit = 64u << 20;

// One entry inflated no further than the directory says, hashed, its bytes
// kept when `kept`, each piece also to the sink.
ReadEntry readEntry(zipread::Source& source, const zipread::Entry& e, bool kept,
                    BCRYPT_ALG_HANDLE provider, ZipSink* sink) {
    ReadEntry r;
    r.name = e.name;
    if (sink) sink->begin(e.name);
    win32::Sha256 hash(provider);
    auto state = zipread::inflateEntry(source, e, e.size, [&](const unsigned char* b, size_t n) {
        hash.add(b, static_cast<DWORD>(n));
        if (kept && r.bytes.size() + n <= kKeepLimit)
            r.bytes.append(reinterpret_cast<const char*>(b), n);
        if (sink) sink->bytes(b, n);
    });
    r.size = hash.size();
    r.intact = state == zipread::Inflated::intact && hash.finish(&r.sha256) &&
               (!kept || r.bytes.size() == r.size);
    if (sink) sink->end(r);
    return r;
}

}  // namespace

std::optional<std::vector<ReadEntry>> readZip(const std::wstring& path, const std::string& keep,
                                              std::string* why, ZipSink* sink) {
    win32::File zip(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size{};
    if (!zip || !GetFileSizeEx(zip.get(), &size)) {
        *why = "cannot be read: " + win32::errorText(GetLastError());
        return std::nullopt;
    }
    // The directory as --check reads it: nothing overlapping, out of order
    // or misnamed, so no entry is inflated twice.
    FileSource source(zip.get(), static_cast<uint64_t>(size.QuadPart));
    auto entries = zipread::directory(source, 0xFFFF, why);
    if (!entries) return std::nullopt;
    win32::Algorithm provider = win32::openSha256();
    std::vector<ReadEntry> read;
    for (const zipread::Entry& e : *entries)
        if (!e.folder) read.push_back(readEntry(source, e, e.name == keep, provider.get(), sink));
    return read;
}

}  // namespace launcher
