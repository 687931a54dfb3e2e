// Zip archives through zlib: deflate (raw, as zip holds it) and CRC-32 are
// zlib's, the zip layout (local headers, central directory, end record) is
// APPNOTE's; each entry read is hashed with the seam's SHA-256.
#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "launcher.h"
#include "win32.h"

namespace launcher {

void writeError(const std::string& text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (err && err != INVALID_HANDLE_VALUE)
        WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// ------------------------------------------------------------ names

std::string safeNamePart(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        bool safe = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
                    (c >= L'0' && c <= L'9') || c == L'.' || c == L'_' || c == L'-';
        out += safe ? static_cast<char>(c) : '_';
        // A surrogate pair is one character.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            ++i;
    }
    return out;
}

// ------------------------------------------------------------ writing

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50, kCentralHeader = 0x02014b50, kEnd = 0x06054b50;
constexpr uint16_t kUtf8Names = 1u << 11;  // general purpose bit 11
constexpr uint16_t kDeflated = 8, kStored = 0;
// Made by a Unix host (APPNOTE 6.3): Info-ZIP's unzip turns the names of
// an MS-DOS host from the OEM code page even with the UTF-8 flag set.
constexpr uint16_t kVersionNeeded = 20, kVersionMadeBy = (3 << 8) | 63;
constexpr uint32_t kRegularFile = 0100644u << 16;  // rw-r--r--, in the upper half

void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) {
    return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16);
}

bool writeAll(HANDLE file, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20)), written = 0;
        if (!WriteFile(file, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

struct Written {
    uint32_t crc = 0, compressed = 0, size = 0, offset = 0;
    uint16_t time = 0, date = 0;
};

// Deflates one file into the archive at its current end; *why on failure.
bool addEntry(HANDLE zip, uint64_t* at, const ArchiveEntry& entry, Written* w, std::string* why) {
    win32::File source(CreateFileW(entry.path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source) {
        *why = "cannot read " + printable(entry.path) + ": " + win32::errorText(GetLastError());
        return false;
    }
    if (*at > 0xFFFFFFFFu) {
        *why = "the archive would pass 4 GB";
        return false;
    }
    w->offset = static_cast<uint32_t>(*at);
    FILETIME modified{}, local{};
    GetFileTime(source.get(), nullptr, nullptr, &modified);
    FileTimeToLocalFileTime(&modified, &local);
    if (!FileTimeToDosDateTime(&local, &w->date, &w->time)) {
        w->date = (1 << 5) | 1;  // 1980-01-01, the earliest zip holds
        w->time = 0;
    }
    std::string header;
    put32(header, kLocalHeader);
    put16(header, kVersionNeeded);
    put16(header, kUtf8Names);
    put16(header, kDeflated);
    put16(header, w->time);
    put16(header, w->date);
    put32(header, 0);  // CRC-32 and sizes, once known
    put32(header, 0);
    put32(header, 0);
    put16(header, static_cast<uint16_t>(entry.name.size()));
    put16(header, 0);
    header += entry.name;
    if (!writeAll(zip, header.data(), header.size())) {
        *why = "cannot write: " + win32::errorText(GetLastError());
        return false;
    }

    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        *why = "zlib cannot start deflating";
        return false;
    }
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t size = 0, compressed = 0;
    bool ok = true;
    for (bool last = false; ok && !last;) {
        DWORD got = 0;
        if (!ReadFile(source.get(), in.data(), static_cast<DWORD>(in.size()), &got, nullptr)) {
            *why = "cannot read " + printable(entry.path) + ": " + win32::errorText(GetLastError());
            ok = false;
            break;
        }
        last = got == 0;
        crc = crc32(crc, in.data(), got);
        size += got;
        z.next_in = in.data();
        z.avail_in = got;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            int r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (r == Z_STREAM_ERROR) {
                *why = "zlib failed while deflating";
                ok = false;
                break;
            }
            size_t produced = out.size() - z.avail_out;
            if (!writeAll(zip, out.data(), produced)) {
                *why = "cannot write: " + win32::errorText(GetLastError());
                ok = false;
                break;
            }
            compressed += produced;
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    if (!ok) return false;
    if (size > 0xFFFFFFFEu || compressed > 0xFFFFFFFEu) {
        *why = printable(entry.path) + " is too large for this archive (4 GB at most)";
        return false;
    }
    w->crc = static_cast<uint32_t>(crc);
    w->size = static_cast<uint32_t>(size);
    w->compressed = static_cast<uint32_t>(compressed);
    // The CRC-32 and the sizes into the local header.
    std::string known;
    put32(known, w->crc);
    put32(known, w->compressed);
    put32(known, w->size);
    LARGE_INTEGER patch, end;
    patch.QuadPart = static_cast<LONGLONG>(w->offset) + 14;
    end.QuadPart = 0;
    LARGE_INTEGER here;
    if (!SetFilePointerEx(zip, end, &here, FILE_CURRENT) ||
        !SetFilePointerEx(zip, patch, nullptr, FILE_BEGIN) ||
        !writeAll(zip, known.data(), known.size()) ||
        !SetFilePointerEx(zip, here, nullptr, FILE_BEGIN)) {
        *why = "cannot write: " + win32::errorText(GetLastError());
        return false;
    }
    *at = static_cast<uint64_t>(here.QuadPart);
    return true;
}

}  // namespace

std::string writeZip(const std::wstring& path, const std::vector<ArchiveEntry>& entries) {
    if (entries.size() > 0xFFFF) return "too many files for one archive";
    std::wstring part = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".part";
    std::string why;
    {
        win32::File zip(CreateFileW(part.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!zip) return "cannot make " + printable(part) + ": " + win32::errorText(GetLastError());
        uint64_t at = 0;
        std::vector<Written> written(entries.size());
        bool ok = true;
        for (size_t i = 0; ok && i < entries.size(); ++i)
            ok = addEntry(zip.get(), &at, entries[i], &written[i], &why);
        if (ok) {
            std::string directory;
            for (size_t i = 0; i < entries.size(); ++i) {
                const Written& w = written[i];
                put32(directory, kCentralHeader);
                put16(directory, kVersionMadeBy);
                put16(directory, kVersionNeeded);
                put16(directory, kUtf8Names);
                put16(directory, kDeflated);
                put16(directory, w.time);
                put16(directory, w.date);
                put32(directory, w.crc);
                put32(directory, w.compressed);
                put32(directory, w.size);
                put16(directory, static_cast<uint16_t>(entries[i].name.size()));
                put16(directory, 0);  // extra
                put16(directory, 0);  // comment
                put16(directory, 0);  // disk
                put16(directory, 0);  // internal attributes
                put32(directory, kRegularFile | FILE_ATTRIBUTE_ARCHIVE);
                put32(directory, w.offset);
                directory += entries[i].name;
            }
            std::string end;
            put32(end, kEnd);
            put16(end, 0);
            put16(end, 0);
            put16(end, static_cast<uint16_t>(entries.size()));
            put16(end, static_cast<uint16_t>(entries.size()));
            put32(end, static_cast<uint32_t>(directory.size()));
            put32(end, static_cast<uint32_t>(at));
            put16(end, 0);
            if (at + directory.size() > 0xFFFFFFFFu) {
                why = "the archive would pass 4 GB";
                ok = false;
            } else if (!writeAll(zip.get(), directory.data(), directory.size()) ||
                       !writeAll(zip.get(), end.data(), end.size()) ||
                       !FlushFileBuffers(zip.get())) {
                why = "cannot write: " + win32::errorText(GetLastError());
                ok = false;
            }
        }
        if (!ok) {
            zip.reset();
            DeleteFileW(part.c_str());
            return why;
        }
    }
    // Never over another file: a name taken meanwhile keeps its file.
    if (!MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        DeleteFileW(part.c_str());
        return "cannot name it " + printable(path) + ": " + win32::errorText(code);
    }
    return {};
}

// ------------------------------------------------------------ reading

std::optional<std::vector<ReadEntry>> readZip(const std::wstring& path, const std::string& keep,
                                              std::string* why) {
    constexpr size_t kKeepLimit = 64u << 20;
    win32::File zip(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr));
    if (!zip) {
        *why = "cannot be read: " + win32::errorText(GetLastError());
        return std::nullopt;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(zip.get(), &size) || size.QuadPart > 0xFFFFFFFFLL) {
        *why = "is no zip archive this program reads (over 4 GB)";
        return std::nullopt;
    }
    auto readAt = [&](uint64_t offset, void* into, DWORD n) {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        DWORD got = 0;
        return SetFilePointerEx(zip.get(), to, nullptr, FILE_BEGIN) &&
               ReadFile(zip.get(), into, n, &got, nullptr) && got == n;
    };
    const uint64_t total = static_cast<uint64_t>(size.QuadPart);
    // The end record lies in the last 22 bytes plus a comment of at most 64 KB.
    DWORD tailSize = static_cast<DWORD>(std::min<uint64_t>(total, 22 + 0xFFFF));
    std::vector<unsigned char> tail(tailSize);
    if (tailSize < 22 || !readAt(total - tailSize, tail.data(), tailSize)) {
        *why = "is no zip archive (too short)";
        return std::nullopt;
    }
    const unsigned char* end = nullptr;
    for (size_t i = tailSize - 22 + 1; i-- > 0;)
        if (get32(&tail[i]) == kEnd) {
            end = &tail[i];
            break;
        }
    if (!end) {
        *why = "is no zip archive (no end record)";
        return std::nullopt;
    }
    uint16_t count = get16(end + 10);
    uint32_t directorySize = get32(end + 12), directoryAt = get32(end + 16);
    if (static_cast<uint64_t>(directoryAt) + directorySize > total) {
        *why = "is damaged (its directory lies outside it)";
        return std::nullopt;
    }
    std::vector<unsigned char> directory(directorySize);
    if (directorySize && !readAt(directoryAt, directory.data(), directorySize)) {
        *why = "cannot be read";
        return std::nullopt;
    }
    std::vector<ReadEntry> entries;
    size_t p = 0;
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    for (uint16_t i = 0; i < count; ++i) {
        if (p + 46 > directory.size() || get32(&directory[p]) != kCentralHeader) {
            *why = "is damaged (its directory is broken)";
            return std::nullopt;
        }
        const unsigned char* h = &directory[p];
        uint16_t method = get16(h + 10);
        uint32_t crc = get32(h + 16), compressed = get32(h + 20), expected = get32(h + 24);
        uint16_t nameLength = get16(h + 28), extra = get16(h + 30), comment = get16(h + 32);
        uint32_t localAt = get32(h + 42);
        if (p + 46 + nameLength + extra + comment > directory.size()) {
            *why = "is damaged (its directory is broken)";
            return std::nullopt;
        }
        ReadEntry e;
        e.name.assign(reinterpret_cast<const char*>(h + 46), nameLength);
        p += 46 + nameLength + extra + comment;
        if (!e.name.empty() && e.name.back() == '/') continue;  // a folder

        unsigned char local[30];
        uint64_t dataAt = 0;
        bool ok = readAt(localAt, local, sizeof local) && get32(local) == kLocalHeader;
        if (ok)
            dataAt = static_cast<uint64_t>(localAt) + 30 + get16(local + 26) + get16(local + 28);
        ok = ok && dataAt + compressed <= total && (method == kDeflated || method == kStored);
        win32::Algorithm provider = win32::openSha256();
        win32::Sha256 hash(provider.get());
        uLong sum = crc32(0L, Z_NULL, 0);
        uint64_t produced = 0;
        z_stream z{};
        bool inflating = ok && method == kDeflated && inflateInit2(&z, -MAX_WBITS) == Z_OK;
        bool ended = method == kStored;
        const bool keeping = e.name == keep;
        auto take = [&](const unsigned char* bytes, size_t n) {
            hash.add(bytes, static_cast<DWORD>(n));
            sum = crc32(sum, bytes, static_cast<uInt>(n));
            produced += n;
            if (keeping && e.bytes.size() + n <= kKeepLimit)
                e.bytes.append(reinterpret_cast<const char*>(bytes), n);
        };
        if (ok && method == kDeflated && !inflating) ok = false;
        for (uint64_t left = compressed; ok && left > 0;) {
            DWORD n = static_cast<DWORD>(std::min<uint64_t>(left, in.size()));
            if (!readAt(dataAt + (compressed - left), in.data(), n)) {
                ok = false;
                break;
            }
            left -= n;
            if (method == kStored) {
                take(in.data(), n);
                continue;
            }
            z.next_in = in.data();
            z.avail_in = n;
            while (ok && z.avail_in > 0 && !ended) {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                int r = inflate(&z, Z_NO_FLUSH);
                if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) ok = false;
                take(out.data(), out.size() - z.avail_out);
                if (r == Z_STREAM_END) ended = true;
                if (r == Z_BUF_ERROR && z.avail_out != 0) ok = false;  // no progress
            }
            if (ended && z.avail_in > 0) ok = false;  // bytes after the stream's end
        }
        // A stream may end only once its last block has been flushed out.
        while (ok && inflating && !ended) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            int r = inflate(&z, Z_FINISH);
            take(out.data(), out.size() - z.avail_out);
            if (r == Z_STREAM_END)
                ended = true;
            else if (out.size() == z.avail_out)
                ok = false;
        }
        if (inflating) inflateEnd(&z);
        e.size = produced;
        if (!hash.finish(&e.sha256)) e.sha256.clear();
        e.intact = ok && ended && produced == expected && static_cast<uint32_t>(sum) == crc;
        if (keeping && e.bytes.size() != produced) e.intact = false;
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace launcher
