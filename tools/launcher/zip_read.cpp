#include "zip_read.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace zipread {

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50, kCentralHeader = 0x02014b50, kEnd = 0x06054b50;
constexpr uint16_t kEncrypted = 1;

uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) {
    return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16);
}

}  // namespace

bool MemorySource::read(uint64_t at, void* into, size_t n) {
    if (at > size_ || n > size_ - at) return false;
    if (n) std::memcpy(into, data_ + at, n);
    return true;
}

namespace {

bool refused(std::string* why, const char* text) {
    *why = text;
    return false;
}

// The end record's account of the directory.
struct EndRecord {
    uint16_t count = 0;
    uint32_t directorySize = 0, directoryAt = 0;
    uint64_t at = 0;  // where the record itself begins
};

// The end record lies in the last 22 bytes plus a comment of at most 64 KB.
bool endRecord(Source& source, EndRecord* record, std::string* why) {
    const uint64_t total = source.size();
    if (total > 0xFFFFFFFFu)
        return refused(why, "is no zip archive this program reads (over 4 GB)");
    size_t tailSize = static_cast<size_t>(std::min<uint64_t>(total, 22 + 0xFFFF));
    std::vector<unsigned char> tail(tailSize);
    if (tailSize < 22 || !source.read(total - tailSize, tail.data(), tailSize))
        return refused(why, "is no zip archive (too short)");
    const unsigned char* end = nullptr;
    for (size_t i = tailSize - 22 + 1; i-- > 0;)
        if (get32(&tail[i]) == kEnd && i + 22 + get16(&tail[i + 20]) == tailSize) {
            end = &tail[i];
            break;
        }
    if (!end) return refused(why, "is no zip archive (no end record)");
    record->count = get16(end + 10);
    record->directorySize = get32(end + 12);
    record->directoryAt = get32(end + 16);
    record->at = total - tailSize + (end - tail.data());
    if (get16(end + 4) != 0 || get16(end + 6) != 0 || get16(end + 8) != record->count)
        return refused(why, "is no zip archive this program reads (it spans disks)");
    if (static_cast<uint64_t>(record->directoryAt) + record->directorySize > record->at)
        return refused(why, "is damaged (its directory lies outside it)");
    // What this program writes ends with its directory and the end record,
    // without a comment: bytes between them, or after, are no file's.
    if (static_cast<uint64_t>(record->directoryAt) + record->directorySize != record->at ||
        get16(end + 20) != 0)
        return refused(why, "holds bytes that no entry accounts for (after its directory)");
    return true;
}

// The central header at *p, which *p then passes.
bool centralEntry(const std::vector<unsigned char>& dir, size_t* p, Entry* e, std::string* why) {
    if (*p + 46 > dir.size() || get32(&dir[*p]) != kCentralHeader)
        return refused(why, "is damaged (its directory is broken)");
    const unsigned char* h = &dir[*p];
    uint16_t flags = get16(h + 8);
    e->method = get16(h + 10);
    e->crc = get32(h + 16);
    e->compressed = get32(h + 20);
    e->size = get32(h + 24);
    uint16_t nameLength = get16(h + 28), extra = get16(h + 30), comment = get16(h + 32);
    e->localAt = get32(h + 42);
    if (*p + 46 + nameLength + extra + comment > dir.size())
        return refused(why, "is damaged (its directory is broken)");
    e->name.assign(reinterpret_cast<const char*>(h + 46), nameLength);
    *p += 46 + nameLength + extra + comment;
    if (flags & kEncrypted) return refused(why, "holds an encrypted entry");
    if (e->method != 0 && e->method != 8) return refused(why, "holds an entry packed another way");
    e->folder = !e->name.empty() && e->name.back() == '/';
    if (e->folder && (e->size != 0 || e->compressed > 2))
        return refused(why, "holds a folder entry with data");
    return true;
}

// The entry's local header, which must name it as the directory does and
// lie at or after *next; *next then passes its data.
bool localHeader(Source& source, uint32_t directoryAt, Entry* e, uint64_t* next, std::string* why) {
    if (e->localAt < *next) return refused(why, "holds entries out of order or overlapping");
    // Entries lie back to back from the first byte: a gap could hide an
    // entry that the directory does not list.
    if (e->localAt > *next)
        return refused(why, "holds bytes that no entry accounts for (before an entry)");
    unsigned char local[30];
    if (!source.read(e->localAt, local, sizeof local) || get32(local) != kLocalHeader)
        return refused(why, "is damaged (a local header is missing)");
    uint16_t localName = get16(local + 26), localExtra = get16(local + 28);
    std::string name(localName, '\0');
    if (!source.read(e->localAt + 30, name.data(), localName) || name != e->name)
        return refused(why, "holds an entry whose local name differs from its directory's");
    e->dataAt = e->localAt + 30 + localName + localExtra;
    *next = e->dataAt + e->compressed;
    // A data descriptor, when the local header says one follows.
    if (get16(local + 6) & 8) *next += 16;
    if (*next > directoryAt) return refused(why, "holds entries that overlap its directory");
    return true;
}

}  // namespace

std::optional<std::vector<Entry>> directory(Source& source, size_t maxEntries, std::string* why) {
    EndRecord end;
    if (!endRecord(source, &end, why)) return std::nullopt;
    if (end.count > maxEntries) {
        *why = "holds more entries than its manifest lists files";
        return std::nullopt;
    }
    std::vector<unsigned char> dir(end.directorySize);
    if (end.directorySize && !source.read(end.directoryAt, dir.data(), end.directorySize)) {
        *why = "cannot be read";
        return std::nullopt;
    }
    std::vector<Entry> entries;
    size_t p = 0;
    uint64_t next = 0;  // where the next entry may begin
    for (uint16_t i = 0; i < end.count; ++i) {
        Entry e;
        if (!centralEntry(dir, &p, &e, why) ||
            !localHeader(source, end.directoryAt, &e, &next, why))
            return std::nullopt;
        entries.push_back(std::move(e));
    }
    if (p != dir.size()) {
        *why = "is damaged (its directory is broken)";
        return std::nullopt;
    }
    if (next != end.directoryAt) {
        *why = "holds bytes that no entry accounts for (before its directory)";
        return std::nullopt;
    }
    return entries;
}

namespace {

// What comes out of an entry: handed on, summed, and stopped past the limit.
struct Output {
    const std::function<void(const unsigned char*, size_t)>& take;
    uint64_t limit;
    uLong sum = crc32(0L, Z_NULL, 0);
    uint64_t produced = 0;
    bool tooLarge = false;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(1 << 16);

    bool give(const unsigned char* bytes, size_t n) {
        if (produced + n > limit) {
            tooLarge = true;
            return false;
        }
        take(bytes, n);
        sum = crc32(sum, bytes, static_cast<uInt>(n));
        produced += n;
        return true;
    }
};

// Inflates n bytes of the entry; more after the stream's end is damage.
bool inflateSome(z_stream& z, unsigned char* in, size_t n, Output& out, bool* ended) {
    bool ok = true;
    z.next_in = in;
    z.avail_in = static_cast<uInt>(n);
    while (ok && z.avail_in > 0 && !*ended) {
        z.next_out = out.buffer.data();
        z.avail_out = static_cast<uInt>(out.buffer.size());
        int r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) ok = false;
        if (ok) ok = out.give(out.buffer.data(), out.buffer.size() - z.avail_out);
        if (r == Z_STREAM_END) *ended = true;
        if (r == Z_BUF_ERROR && z.avail_out != 0) ok = false;  // no progress
    }
    return ok && !(*ended && z.avail_in > 0);
}

// A stream may end only once its last block has been flushed out.
bool inflateRest(z_stream& z, Output& out, bool* ended) {
    bool ok = true;
    while (ok && !*ended) {
        z.next_out = out.buffer.data();
        z.avail_out = static_cast<uInt>(out.buffer.size());
        int r = inflate(&z, Z_FINISH);
        ok = out.give(out.buffer.data(), out.buffer.size() - z.avail_out);
        if (r == Z_STREAM_END)
            *ended = true;
        else if (out.buffer.size() == z.avail_out)
            ok = false;
    }
    return ok;
}

}  // namespace

Inflated inflateEntry(Source& source, const Entry& e, uint64_t limit,
                      const std::function<void(const unsigned char*, size_t)>& take) {
    Output out{take, limit};
    std::vector<unsigned char> in(1 << 16);
    const bool deflated = e.method == 8;
    z_stream z{};
    if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) return Inflated::damaged;
    bool ok = true, ended = !deflated;
    for (uint64_t left = e.compressed; ok && left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
        ok = source.read(e.dataAt + (e.compressed - left), in.data(), n);
        left -= n;
        if (ok) ok = deflated ? inflateSome(z, in.data(), n, out, &ended) : out.give(in.data(), n);
    }
    if (ok && deflated) ok = inflateRest(z, out, &ended);
    if (deflated) inflateEnd(&z);
    if (out.tooLarge) return Inflated::tooLarge;
    return ok && ended && out.produced == e.size && static_cast<uint32_t>(out.sum) == e.crc
               ? Inflated::intact
               : Inflated::damaged;
}

}  // namespace zipread
