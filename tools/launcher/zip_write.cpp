// Writing zip archives through zlib: deflate (raw, as zip holds it) and
// CRC-32 are zlib's, the zip layout (local headers, data descriptors,
// central directory, end record) is APPNOTE's; each file is hashed with the
// seam's SHA-256 as it is deflated, and the archive as its bytes go out: it
// is written front to back and never read back. Reading is zip_read.cpp's
// and zip_file.cpp's.
#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "launcher.h"
#include "win32.h"

namespace launcher {

namespace {

// Why a write or a seek of the archive failed.
std::string failureOf(const win32::WholeFile& file) {
    return file.why().empty() ? win32::errorText(GetLastError()) : file.why();
}

constexpr uint32_t kLocalHeader = 0x04034b50, kCentralHeader = 0x02014b50, kEnd = 0x06054b50,
                   kDescriptor = 0x08074b50;
constexpr uint16_t kUtf8Names = 1u << 11;  // general purpose bit 11
// Bit 3: the CRC-32 and sizes follow the data (a data descriptor), so no
// header is written twice.
constexpr uint16_t kFlags = kUtf8Names | (1u << 3);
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

// A file this large is read in blocks of that size, hashed beside the
// deflating; a smaller one 64 KiB at a time, hashed in turn.
constexpr uint64_t kLargeFile = 1u << 20;

}  // namespace

// The SHA-256 of a large file's blocks taken on a thread of its own while
// the caller deflates the same block: the two passes over each block run
// side by side instead of one after the other.
class SideHash {
public:
    SideHash()
        : go_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          done_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (go_ && done_)
            thread_ =
                win32::KernelObject(CreateThread(nullptr, 0, &SideHash::run, this, 0, nullptr));
    }
    ~SideHash() {
        if (!thread_) return;
        hash_ = nullptr;  // the thread's sign to end
        SetEvent(go_.get());
        WaitForSingleObject(thread_.get(), INFINITE);
    }
    SideHash(const SideHash&) = delete;
    SideHash& operator=(const SideHash&) = delete;
    explicit operator bool() const { return static_cast<bool>(thread_); }
    // Hashes n bytes at p into *hash; they stay as they are until wait().
    void start(win32::Sha256* hash, const unsigned char* p, DWORD n) {
        hash_ = hash;
        bytes_ = p;
        n_ = n;
        SetEvent(go_.get());
    }
    bool wait() { return WaitForSingleObject(done_.get(), INFINITE) == WAIT_OBJECT_0 && ok_; }

private:
    static DWORD WINAPI run(void* self) {
        auto* s = static_cast<SideHash*>(self);
        for (;;) {
            WaitForSingleObject(s->go_.get(), INFINITE);
            if (!s->hash_) return 0;
            s->ok_ = s->hash_->add(s->bytes_, s->n_);
            SetEvent(s->done_.get());
        }
    }
    win32::KernelObject go_, done_, thread_;
    win32::Sha256* hash_ = nullptr;
    const unsigned char* bytes_ = nullptr;
    DWORD n_ = 0;
    bool ok_ = false;
};

struct ZipWriter::Entry {
    std::string name;
    uint32_t crc = 0, compressed = 0, size = 0, offset = 0;
    uint16_t time = 0, date = 0;
};

ZipWriter::ZipWriter(const std::wstring& path, int level, bool replace)
    : path_(path), level_(level), provider_(win32::openSha256()), out_(1 << 16) {
    hash_ = std::make_unique<win32::Sha256>(provider_.get());
    // Delete-pending until it is whole: a process ended meanwhile leaves
    // nothing under its name.
    file_ = std::make_unique<win32::WholeFile>(path_, replace);
    part_ = file_->madePath();
    if (!*file_) {
        taken_ = file_->error() == ERROR_FILE_EXISTS || file_->error() == ERROR_ALREADY_EXISTS;
        why_ = "cannot make " + printable(part_) + ": " + win32::errorText(file_->error());
        file_.reset();
    }
}

ZipWriter::~ZipWriter() {
    if (outBusy_) outSide_->wait();
    if (deflating_) deflateEnd(&z_);
}

void ZipWriter::hashAside() {
    if (!outSide_) outSide_ = std::make_unique<SideHash>();
}

void ZipWriter::handOff() {
    if (outBusy_) outSide_->wait();
    outBusy_ = !pending_[slot_].empty();
    if (outBusy_)
        outSide_->start(hash_.get(), reinterpret_cast<const unsigned char*>(pending_[slot_].data()),
                        static_cast<DWORD>(pending_[slot_].size()));
    slot_ ^= 1;  // the other one's job was waited for above
    pending_[slot_].clear();
}

bool ZipWriter::put(const void* bytes, size_t n) {
    if (!file_->write(bytes, n)) return false;
    if (outSide_ && *outSide_) {
        // Kept until the thread beside has hashed them, in the order written.
        pending_[slot_].append(static_cast<const char*>(bytes), n);
        if (pending_[slot_].size() >= kLargeFile) handOff();
        return true;
    }
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t done = 0; done < n;) {  // BCrypt counts in 32 bits
        DWORD piece = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
        hash_->add(p + done, piece);
        done += piece;
    }
    return true;
}

bool ZipWriter::fail(const std::string& why) {
    if (why_.empty()) why_ = why;
    return false;
}

bool ZipWriter::begin(const std::string& name, const FILETIME& modified) {
    if (!file_ || !why_.empty() || open_) return fail("the archive is not ready for an entry");
    if (entries_.size() >= 0xFFFF) return fail("too many files for one archive");
    if (at_ > 0xFFFFFFFFu) return fail("the archive would pass 4 GB");
    Entry e;
    e.name = name;
    e.offset = static_cast<uint32_t>(at_);
    FILETIME local{};
    FileTimeToLocalFileTime(&modified, &local);
    if (!FileTimeToDosDateTime(&local, &e.date, &e.time)) {
        e.date = (1 << 5) | 1;  // 1980-01-01, the earliest zip holds
        e.time = 0;
    }
    std::string header;
    put32(header, kLocalHeader);
    put16(header, kVersionNeeded);
    put16(header, kFlags);
    put16(header, kDeflated);
    put16(header, e.time);
    put16(header, e.date);
    put32(header, 0);  // CRC-32 and sizes: in the data descriptor
    put32(header, 0);
    put32(header, 0);
    put16(header, static_cast<uint16_t>(name.size()));
    put16(header, 0);
    header += name;
    if (!put(header.data(), header.size()))
        return fail("cannot write " + printable(path_) + ": " + failureOf(*file_));
    // One deflate state for every entry: reset, not made anew.
    if (deflating_) {
        if (deflateReset(&z_) != Z_OK) return fail("zlib cannot start deflating");
    } else {
        z_ = z_stream{};
        if (deflateInit2(&z_, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return fail("zlib cannot start deflating");
        deflating_ = true;
    }
    open_ = true;
    entries_.push_back(e);
    crc_ = crc32(0L, Z_NULL, 0);
    size_ = compressed_ = 0;
    at_ += header.size();
    return true;
}

bool ZipWriter::deflateSome(const unsigned char* bytes, size_t n, bool last) {
    z_.next_in = const_cast<unsigned char*>(bytes);
    z_.avail_in = static_cast<uInt>(n);
    do {
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
        if (deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR)
            return fail("zlib failed while deflating");
        size_t produced = out_.size() - z_.avail_out;
        if (!put(out_.data(), produced))
            return fail("cannot write " + printable(path_) + ": " + failureOf(*file_));
        compressed_ += produced;
    } while (z_.avail_out == 0);
    return true;
}

bool ZipWriter::add(const void* bytes, size_t n) {
    if (!open_ || !why_.empty()) return fail("no entry begun");
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t done = 0; done < n;) {  // zlib counts in 32 bits
        size_t chunk = std::min<size_t>(n - done, 1u << 30);
        crc_ = crc32(crc_, p + done, static_cast<uInt>(chunk));
        size_ += chunk;
        if (!deflateSome(p + done, chunk, false)) return false;
        done += chunk;
    }
    return true;
}

bool ZipWriter::finish() {
    if (!open_ || !why_.empty()) return fail("no entry begun");
    bool ok = deflateSome(nullptr, 0, true);
    open_ = false;
    if (!ok) return false;
    Entry& e = entries_.back();
    if (size_ > 0xFFFFFFFEu || compressed_ > 0xFFFFFFFEu)
        return fail(e.name + " is too large for this archive (4 GB at most)");
    e.crc = static_cast<uint32_t>(crc_);
    e.size = static_cast<uint32_t>(size_);
    e.compressed = static_cast<uint32_t>(compressed_);
    // The CRC-32 and the sizes after the data.
    std::string known;
    put32(known, kDescriptor);
    put32(known, e.crc);
    put32(known, e.compressed);
    put32(known, e.size);
    at_ += compressed_;
    if (!put(known.data(), known.size()))
        return fail("cannot write " + printable(path_) + ": " + failureOf(*file_));
    at_ += known.size();
    return true;
}

bool ZipWriter::abandon() {
    if (!open_ || !why_.empty()) return fail("no entry begun");
    open_ = false;
    // The bytes given up were hashed as they went out: the archive is
    // hashed by reading it back instead.
    readBack_ = true;
    at_ = entries_.back().offset;
    entries_.pop_back();
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(at_);
    if (!SetFilePointerEx(file_->get(), to, nullptr, FILE_BEGIN) || !SetEndOfFile(file_->get()))
        return fail("cannot write " + printable(path_) + ": " + failureOf(*file_));
    return true;
}

std::string ZipWriter::close() {
    if (!file_ || open_) fail("the archive has an entry not finished");
    if (!why_.empty()) return why_;
    std::string directory;
    for (const Entry& e : entries_) {
        put32(directory, kCentralHeader);
        put16(directory, kVersionMadeBy);
        put16(directory, kVersionNeeded);
        put16(directory, kFlags);
        put16(directory, kDeflated);
        put16(directory, e.time);
        put16(directory, e.date);
        put32(directory, e.crc);
        put32(directory, e.compressed);
        put32(directory, e.size);
        put16(directory, static_cast<uint16_t>(e.name.size()));
        put16(directory, 0);  // extra
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, kRegularFile | FILE_ATTRIBUTE_ARCHIVE);
        put32(directory, e.offset);
        directory += e.name;
    }
    std::string end;
    put32(end, kEnd);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<uint16_t>(entries_.size()));
    put16(end, static_cast<uint16_t>(entries_.size()));
    put32(end, static_cast<uint32_t>(directory.size()));
    put32(end, static_cast<uint32_t>(at_));
    put16(end, 0);
    if (at_ + directory.size() > 0xFFFFFFFFu) return why_ = "the archive would pass 4 GB";
    if (!put(directory.data(), directory.size()) || !put(end.data(), end.size()))
        return why_ = "cannot write " + printable(path_) + ": " + failureOf(*file_);
    uint64_t size = 0;
    if (outSide_ && *outSide_) {
        handOff();  // the last bytes, then waited for
        handOff();
    }
    if (readBack_ ? !win32::hashFile(file_->get(), &size, &sha256_) : !hash_->finish(&sha256_))
        return why_ = "cannot hash " + printable(part_);
    // It replaces an earlier one of its name whole, or fails.
    std::string kept = file_->keep(at_ + directory.size() + end.size());
    file_.reset();
    if (!kept.empty()) return why_ = "cannot write " + printable(path_) + ": " + kept;
    length_ = at_ + directory.size() + end.size();
    return {};
}

std::string writeZip(const std::wstring& path, const std::vector<ArchiveEntry>& entries,
                     std::string* sha256, bool* taken) {
    *taken = false;
    if (entries.size() > 0xFFFF) return "too many files for one archive";
    ZipWriter zip(path);
    if (!zip.why().empty()) {
        *taken = zip.taken();
        return zip.why();
    }
    std::vector<unsigned char> small(1 << 16), large;  // large: only once a large file comes
    std::unique_ptr<SideHash> side;
    win32::Algorithm provider = win32::openSha256();
    uint64_t listedBytes = 0;
    for (const ArchiveEntry& entry : entries) listedBytes += entry.listed ? entry.size : 0;
    Progress progress("packing", entries.size(), listedBytes);
    for (const ArchiveEntry& entry : entries) {
        win32::File source(CreateFileW(entry.path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!source)
            return "cannot read " + printable(entry.path) + ": " + win32::errorText(GetLastError());
        // Told here, by the handle that reads it, not by a second open.
        if (isLinkBehind(source.get(), entry.finalPath)) {
            std::string listed = entry.name;
            for (char& c : listed)
                if (c == '/') c = '\\';
            return "the results folder lacks " + listed + ", which the manifest lists";
        }
        FILETIME modified{};
        GetFileTime(source.get(), nullptr, nullptr, &modified);
        if (!zip.begin(entry.name, modified)) return zip.why();
        LARGE_INTEGER size{};
        if (GetFileSizeEx(source.get(), &size) &&
            static_cast<uint64_t>(size.QuadPart) > kLargeFile && !side) {
            side = std::make_unique<SideHash>();
            large.resize(kLargeFile);
            zip.hashAside();  // and the archive's own bytes on another
        }
        const bool beside = side && *side && static_cast<uint64_t>(size.QuadPart) > kLargeFile;
        std::vector<unsigned char>& in = beside ? large : small;
        win32::Sha256 hash(provider.get());
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(source.get(), in.data(), static_cast<DWORD>(in.size()), &got, nullptr))
                return "cannot read " + printable(entry.path) + ": " +
                       win32::errorText(GetLastError());
            if (got == 0) break;
            if (entry.listed) progress.bytes(got);
            if (!beside) {
                hash.add(in.data(), got);
                if (!zip.add(in.data(), got)) return zip.why();
                continue;
            }
            side->start(&hash, in.data(), got);
            bool added = zip.add(in.data(), got);
            if (!side->wait() || !added)
                return added ? "cannot hash " + printable(entry.path) : zip.why();
        }
        if (!zip.finish()) return zip.why();
        // What was packed is what the manifest lists.
        std::string sha;
        if (!hash.finish(&sha)) return "cannot hash " + printable(entry.path);
        if (entry.listed && (hash.size() != entry.size || sha != entry.sha256))
            return entry.name + " changed after the run listed it in " + manifest::kFileName +
                   " (" + std::to_string(hash.size()) + " bytes, SHA-256 " + sha +
                   "; listed: " + std::to_string(entry.size) + " bytes, SHA-256 " + entry.sha256 +
                   ")";
        progress.done();
    }
    std::string why = zip.close();
    if (why.empty()) *sha256 = zip.sha256();
    return why;
}

}  // namespace launcher
