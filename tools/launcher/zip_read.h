// Reading a zip archive on bytes, free of Win32 (so it is fuzzed natively):
// its directory, checked against what this program writes and refusing
// what could fool or stall a check, and the inflating of one entry with a
// bound on what comes out. Deflate and CRC-32 are zlib's; the layout is
// APPNOTE's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zipread {

// Where the archive's bytes come from.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // Exactly n bytes from `at`, or false.
    virtual bool read(uint64_t at, void* into, size_t n) = 0;
};

// Bytes in memory (for tests and the fuzz target).
class MemorySource : public Source {
public:
    MemorySource(const void* data, size_t size)
        : data_(static_cast<const unsigned char*>(data)), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t at, void* into, size_t n) override;

private:
    const unsigned char* data_;
    size_t size_;
};

struct Entry {
    std::string name;  // as the central directory and the local header both give it
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t crc = 0, compressed = 0, size = 0;
    uint64_t localAt = 0, dataAt = 0;
    bool folder = false;  // a name ending in '/', without data
};

// The entries, in the order of the central directory, or none with *why:
// no end record, a directory outside the archive or broken, more than
// maxEntries entries, a local header that is missing or names its entry
// otherwise, entries out of order or overlapping one another or the
// directory, a method other than stored or deflated, a folder entry with
// data, an encrypted entry, or bytes that no entry, the directory or the
// end record accounts for (entries lie back to back from the first byte,
// the directory right after them, the end record right after it, with no
// comment).
std::optional<std::vector<Entry>> directory(Source& source, size_t maxEntries, std::string* why);

enum class Inflated {
    intact,  // whole, with the size and CRC-32 the directory lists
    damaged,  // broken, cut, or not what the directory lists
    tooLarge,  // more than the limit came out: stopped there
};
// Inflates one entry, handing each piece that comes out to `take`, and
// stops as soon as more than `limit` bytes have come out.
Inflated inflateEntry(Source& source, const Entry& entry, uint64_t limit,
                      const std::function<void(const unsigned char*, size_t)>& take);

}  // namespace zipread
