// The zip reader of --check on any bytes: its directory, then every entry
// inflated within a bound, as the check does; nothing may read outside
// the bytes, and nothing may come out past the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zip_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zipread::MemorySource source(data, size);
    std::string why;
    auto entries = zipread::directory(source, 64, &why);
    if (!entries) return 0;
    for (const zipread::Entry& e : *entries) {
        if (e.dataAt + e.compressed > size) std::abort();
        const uint64_t limit = 1 << 20;
        uint64_t out = 0;
        zipread::inflateEntry(source, e, limit, [&](const unsigned char*, size_t n) { out += n; });
        if (out > limit) std::abort();
    }
    return 0;
}
