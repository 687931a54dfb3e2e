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

std::optional<std::vector<Entry>> directory(Source& source, size_t maxEntries, std::string* why) {
    auto refuse = [&](const char* text) -> std::optional<std::vector<Entry>> {
        *why = text;
        return std::nullopt;
    };
    const uint64_t total = source.size();
    if (total > 0xFFFFFFFFu) return refuse("is no zip archive this program reads (over 4 GB)");
    // The end record lies in the last 22 bytes plus a comment of at most 64 KB.
    size_t tailSize = static_cast<size_t>(std::min<uint64_t>(total, 22 + 0xFFFF));
    std::vector<unsigned char> tail(tailSize);
    if (tailSize < 22 || !source.read(total - tailSize, tail.data(), tailSize))
        return refuse("is no zip archive (too short)");
    const unsigned char* end = nullptr;
    for (size_t i = tailSize - 22 + 1; i-- > 0;)
        if (get32(&tail[i]) == kEnd && i + 22 + get16(&tail[i + 20]) == tailSize) {
            end = &tail[i];
            break;
        }
    if (!end) return refuse("is no zip archive (no end record)");
    uint16_t count = get16(end + 10);
    uint32_t directorySize = get32(end + 12), directoryAt = get32(end + 16);
    if (get16(end + 4) != 0 || get16(end + 6) != 0 || get16(end + 8) != count)
        return refuse("is no zip archive this program reads (it spans disks)");
    if (static_cast<uint64_t>(directoryAt) + directorySize > total - tailSize + (end - tail.data()))
        return refuse("is damaged (its directory lies outside it)");
    if (count > maxEntries) return refuse("holds more entries than its manifest lists files");
    std::vector<unsigned char> dir(directorySize);
    if (directorySize && !source.read(directoryAt, dir.data(), directorySize))
        return refuse("cannot be read");
    std::vector<Entry> entries;
    size_t p = 0;
    uint64_t next = 0;  // where the next entry may begin
    for (uint16_t i = 0; i < count; ++i) {
        if (p + 46 > dir.size() || get32(&dir[p]) != kCentralHeader)
            return refuse("is damaged (its directory is broken)");
        const unsigned char* h = &dir[p];
        Entry e;
        uint16_t flags = get16(h + 8);
        e.method = get16(h + 10);
        e.crc = get32(h + 16);
        e.compressed = get32(h + 20);
        e.size = get32(h + 24);
        uint16_t nameLength = get16(h + 28), extra = get16(h + 30), comment = get16(h + 32);
        e.localAt = get32(h + 42);
        if (p + 46 + nameLength + extra + comment > dir.size())
            return refuse("is damaged (its directory is broken)");
        e.name.assign(reinterpret_cast<const char*>(h + 46), nameLength);
        p += 46 + nameLength + extra + comment;
        if (flags & kEncrypted) return refuse("holds an encrypted entry");
        if (e.method != 0 && e.method != 8) return refuse("holds an entry packed another way");
        e.folder = !e.name.empty() && e.name.back() == '/';
        if (e.folder && (e.size != 0 || e.compressed > 2))
            return refuse("holds a folder entry with data");
        if (e.localAt < next) return refuse("holds entries out of order or overlapping");
        unsigned char local[30];
        if (!source.read(e.localAt, local, sizeof local) || get32(local) != kLocalHeader)
            return refuse("is damaged (a local header is missing)");
        uint16_t localName = get16(local + 26), localExtra = get16(local + 28);
        std::string name(localName, '\0');
        if (!source.read(e.localAt + 30, name.data(), localName) || name != e.name)
            return refuse("holds an entry whose local name differs from its directory's");
        e.dataAt = e.localAt + 30 + localName + localExtra;
        next = e.dataAt + e.compressed;
        // A data descriptor, when the local header says one follows.
        if (get16(local + 6) & 8) next += 16;
        if (next > directoryAt) return refuse("holds entries that overlap its directory");
        entries.push_back(std::move(e));
    }
    if (p != dir.size()) return refuse("is damaged (its directory is broken)");
    return entries;
}

Inflated inflateEntry(Source& source, const Entry& e, uint64_t limit,
                      const std::function<void(const unsigned char*, size_t)>& take) {
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    uLong sum = crc32(0L, Z_NULL, 0);
    uint64_t produced = 0;
    bool tooLarge = false;
    auto give = [&](const unsigned char* bytes, size_t n) {
        if (produced + n > limit) {
            tooLarge = true;
            return false;
        }
        take(bytes, n);
        sum = crc32(sum, bytes, static_cast<uInt>(n));
        produced += n;
        return true;
    };
    bool ok = true, ended = e.method == 0;
    z_stream z{};
    bool inflating = e.method == 8 && inflateInit2(&z, -MAX_WBITS) == Z_OK;
    if (e.method == 8 && !inflating) return Inflated::damaged;
    for (uint64_t left = e.compressed; ok && left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
        if (!source.read(e.dataAt + (e.compressed - left), in.data(), n)) {
            ok = false;
            break;
        }
        left -= n;
        if (e.method == 0) {
            ok = give(in.data(), n);
            continue;
        }
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
        while (ok && z.avail_in > 0 && !ended) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            int r = inflate(&z, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) ok = false;
            if (ok) ok = give(out.data(), out.size() - z.avail_out);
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
        ok = give(out.data(), out.size() - z.avail_out);
        if (r == Z_STREAM_END)
            ended = true;
        else if (out.size() == z.avail_out)
            ok = false;
    }
    if (inflating) inflateEnd(&z);
    if (tooLarge) return Inflated::tooLarge;
    return ok && ended && produced == e.size && static_cast<uint32_t>(sum) == e.crc
               ? Inflated::intact
               : Inflated::damaged;
}

}  // namespace zipread
