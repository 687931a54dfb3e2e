// Writing zip archives through zlib: deflate (raw, as zip holds it) and
// CRC-32 are zlib's, the zip layout (local headers, central directory, end
// record) is APPNOTE's; each file is hashed with the seam's SHA-256 as it
// is deflated. Reading is zip_read.h's, through FileSource.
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
constexpr uint16_t kDeflated = 8;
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
    win32::Algorithm provider = win32::openSha256();
    win32::Sha256 hash(provider.get());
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
        hash.add(in.data(), got);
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
    // What was packed is what the manifest lists.
    std::string sha256;
    if (!hash.finish(&sha256)) {
        *why = "cannot hash " + printable(entry.path);
        return false;
    }
    if (entry.listed && (size != entry.size || sha256 != entry.sha256)) {
        *why = entry.name + " changed after the run listed it in " + manifest::kFileName + " (" +
               std::to_string(size) + " bytes, SHA-256 " + sha256 +
               "; listed: " + std::to_string(entry.size) + " bytes, SHA-256 " + entry.sha256 + ")";
        return false;
    }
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

bool markForDeletion(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO info{static_cast<BOOLEAN>(deleted)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

std::string directoryAndEnd(const std::vector<ArchiveEntry>& entries,
                            const std::vector<Written>& written, uint64_t at, std::string* end) {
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
    put32(*end, kEnd);
    put16(*end, 0);
    put16(*end, 0);
    put16(*end, static_cast<uint16_t>(entries.size()));
    put16(*end, static_cast<uint16_t>(entries.size()));
    put32(*end, static_cast<uint32_t>(directory.size()));
    put32(*end, static_cast<uint32_t>(at));
    put16(*end, 0);
    return directory;
}

}  // namespace

WholeFile::WholeFile(const std::wstring& path) : path_(path) {
    file_ = win32::File(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    error_ = file_ ? 0 : GetLastError();
    // Until it is kept it goes with its handle, also when the process is
    // ended by force: nothing is left under its name.
    if (file_ && !markForDeletion(file_.get(), true)) {
        error_ = GetLastError();
        file_.reset();
        DeleteFileW(path.c_str());  // made a moment ago, shared with no one
    }
}

std::string WholeFile::keep() {
    if (!FlushFileBuffers(file_.get()))
        return "cannot write " + printable(path_) + ": " + win32::errorText(GetLastError());
    if (!markForDeletion(file_.get(), false))
        return "cannot keep " + printable(path_) + ": " + win32::errorText(GetLastError());
    if (!CloseHandle(file_.release()))
        return "cannot close " + printable(path_) + ": " + win32::errorText(GetLastError());
    return {};
}

std::string writeZip(const std::wstring& path, const std::vector<ArchiveEntry>& entries,
                     std::string* sha256, bool* taken) {
    *taken = false;
    if (entries.size() > 0xFFFF) return "too many files for one archive";
    WholeFile zip(path);
    if (!zip) {
        *taken = zip.error() == ERROR_FILE_EXISTS || zip.error() == ERROR_ALREADY_EXISTS;
        return "cannot make " + printable(path) + ": " + win32::errorText(zip.error());
    }
    std::string why;
    uint64_t at = 0;
    std::vector<Written> written(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        if (!addEntry(zip.get(), &at, entries[i], &written[i], &why)) return why;
    std::string end, directory = directoryAndEnd(entries, written, at, &end);
    if (at + directory.size() > 0xFFFFFFFFu) return "the archive would pass 4 GB";
    if (!writeAll(zip.get(), directory.data(), directory.size()) ||
        !writeAll(zip.get(), end.data(), end.size()))
        return "cannot write: " + win32::errorText(GetLastError());
    uint64_t size = 0;
    if (!win32::hashFile(zip.get(), &size, sha256))
        return "cannot read it back: " + printable(path);
    return zip.keep();
}

// ------------------------------------------------------------ reading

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

}  // namespace launcher
