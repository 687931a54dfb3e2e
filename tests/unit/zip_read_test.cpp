// The zip reader of --check on crafted archives: what it must refuse, and
// the bound on what it inflates. Built natively (it needs no Win32).
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "zip_read.h"

namespace {

void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string deflated(const std::string& bytes) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Item {
    std::string name, bytes;
    std::string localName = "";  // when it differs from the directory's
    std::string before = "";  // bytes of no entry's before its local header
};
// Bytes of no entry's after the entries, after the directory, and the
// end record's comment.
struct Tail {
    std::string afterEntries = "", afterDirectory = "", comment = "";
};

// A zip as this program writes it; `directoryEntries` repeats the
// directory's entries pointing at the first item (a bomb of shared data).
std::string zipOf(const std::vector<Item>& items, unsigned directoryEntries = 0,
                  const Tail& tail = {}) {
    std::string zip, directory;
    unsigned count = 0;
    auto central = [&](const Item& item, uint32_t crc, uint32_t packed, uint32_t at) {
        put32(directory, 0x02014b50);
        put16(directory, 0x033F);
        put16(directory, 20);
        put16(directory, 1u << 11);
        put16(directory, 8);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, packed);
        put32(directory, static_cast<uint32_t>(item.bytes.size()));
        put16(directory, static_cast<uint32_t>(item.name.size()));
        put32(directory, 0);
        put32(directory, 0);
        put32(directory, 0);
        put32(directory, at);
        directory += item.name;
        ++count;
    };
    for (const Item& item : items) {
        std::string packed = deflated(item.bytes);
        uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(item.bytes.data()),
                             static_cast<uInt>(item.bytes.size()));
        zip += item.before;
        uint32_t at = static_cast<uint32_t>(zip.size());
        const std::string& local = item.localName.empty() ? item.name : item.localName;
        put32(zip, 0x04034b50);
        put16(zip, 20);
        put16(zip, 1u << 11);
        put16(zip, 8);
        put32(zip, 0);
        put32(zip, crc);
        put32(zip, static_cast<uint32_t>(packed.size()));
        put32(zip, static_cast<uint32_t>(item.bytes.size()));
        put16(zip, static_cast<uint32_t>(local.size()));
        put16(zip, 0);
        zip += local + packed;
        central(item, crc, static_cast<uint32_t>(packed.size()), at);
        for (unsigned i = 1; i < directoryEntries; ++i) {
            Item again = item;
            again.name = "x" + std::to_string(i);
            central(again, crc, static_cast<uint32_t>(packed.size()), at);
        }
        directoryEntries = 0;
    }
    zip += tail.afterEntries;
    uint32_t directoryAt = static_cast<uint32_t>(zip.size());
    zip += directory + tail.afterDirectory;
    put32(zip, 0x06054b50);
    put32(zip, 0);
    put16(zip, count);
    put16(zip, count);
    put32(zip, static_cast<uint32_t>(directory.size()));
    put32(zip, directoryAt);
    put16(zip, static_cast<uint32_t>(tail.comment.size()));
    return zip + tail.comment;
}

std::optional<std::vector<zipread::Entry>> read(const std::string& zip, std::string* why,
                                                size_t most = 0xFFFF) {
    zipread::MemorySource source(zip.data(), zip.size());
    return zipread::directory(source, most, why);
}

}  // namespace

TEST(ZipRead, ReadsWhatThisProgramWritesAndInflatesItWhole) {
    std::string zip = zipOf({{"XEMB Run", "manifest\n"}, {"sub/ketu.a%3A b.log", "a log\n"}});
    std::string why;
    auto entries = read(zip, &why);
    ASSERT_TRUE(entries) << why;
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[1].name, "sub/ketu.a%3A b.log");
    zipread::MemorySource source(zip.data(), zip.size());
    std::string out;
    EXPECT_EQ(zipread::inflateEntry(source, (*entries)[1], 6,
                                    [&](const unsigned char* b, size_t n) {
                                        out.append(reinterpret_cast<const char*>(b), n);
                                    }),
              zipread::Inflated::intact);
    EXPECT_EQ(out, "a log\n");
}

// Each crafted archive is refused at its directory, at once.
TEST(ZipRead, RefusesArchivesThatCouldFoolOrStallACheck) {
    struct Case {
        const char* name;
        std::string zip;
        const char* why;
        size_t most = 0xFFFF;  // entries the manifest lets it hold
    };
    std::string bomb(1 << 20, 'a');
    std::vector<Case> cases = {
        {"thousands of entries sharing one stream", zipOf({{"big", bomb}}, 4000),
         "holds entries out of order or overlapping"},
        {"a local name that differs", zipOf({{"a.log", "x", "../../a.log"}}),
         "holds an entry whose local name differs from its directory's"},
        {"a folder entry with data", zipOf({{"sub/", "data in a folder"}}),
         "holds a folder entry with data"},
        {"too many entries", zipOf({{"a", "1"}, {"b", "2"}, {"c", "3"}}),
         "holds more entries than its manifest lists files", 2},
        {"cut short", zipOf({{"a", "1"}}).substr(0, 40), "is no zip archive (no end record)"},
        // Bytes that no listed entry accounts for: a local entry the
        // directory does not list hides there.
        {"an unlisted entry between two listed ones",
         zipOf({{"a", "1"}, {"b", "2", "", zipOf({{"hidden", "3"}}).substr(0, 36)}}),
         "holds bytes that no entry accounts for (before an entry)"},
        {"bytes before the first entry", zipOf({{"a", "1", "", "MZ"}}),
         "holds bytes that no entry accounts for (before an entry)"},
        {"bytes after the last entry", zipOf({{"a", "1"}}, 0, Tail{"hidden", "", ""}),
         "holds bytes that no entry accounts for (before its directory)"},
        {"bytes after the directory", zipOf({{"a", "1"}}, 0, Tail{"", "hidden", ""}),
         "holds bytes that no entry accounts for (after its directory)"},
        {"a comment", zipOf({{"a", "1"}}, 0, Tail{"", "", "hidden"}),
         "holds bytes that no entry accounts for (after its directory)"},
    };
    for (const Case& c : cases) {
        std::string why;
        auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(read(c.zip, &why, c.most)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

// What comes out of an entry stops just past its bound.
TEST(ZipRead, StopsInflatingAtTheBound) {
    std::string zip = zipOf({{"big", std::string(4 << 20, 'a')}});
    std::string why;
    auto entries = read(zip, &why);
    ASSERT_TRUE(entries) << why;
    zipread::MemorySource source(zip.data(), zip.size());
    uint64_t out = 0;
    EXPECT_EQ(zipread::inflateEntry(source, (*entries)[0], 1000,
                                    [&](const unsigned char*, size_t n) { out += n; }),
              zipread::Inflated::tooLarge);
    EXPECT_LE(out, 1000u);
}
