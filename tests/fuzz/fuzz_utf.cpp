// UTF-8 and UTF-16 conversions, both ways. The first byte picks the
// direction; the checks are the converters' own promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zv.h"

using namespace zv;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A lone surrogate anywhere: the text has no UTF-8 form.
bool hasLoneSurrogate(const std::u16string& u) {
    for (size_t i = 0; i < u.size(); ++i) {
        if (u[i] >= 0xD800 && u[i] <= 0xDBFF) {
            if (i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return true;
        }
        if (u[i] >= 0xDC00 && u[i] <= 0xDFFF) return true;
    }
    return false;
}

void fromUtf8(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes = bytes.substr(0, bytes.find('\0'));
    String* s = String::withUTF8(bytes.c_str());
    String* borrowed = String::withUTF8NoCopy(bytes.data(), bytes.size());
    check((s == nullptr) == (borrowed == nullptr));
    if (!s) return;
    // Accepted UTF-8 comes back byte for byte.
    check(s->utf8() && s->utf8String() == bytes);
    check(borrowed->compare(s) == Ordering::Same && s->isEqualIgnoringCase(borrowed));
    // Into buffers of every size: whole characters only, never past max.
    char buffer[64];
    for (size_t max = 0; max < sizeof buffer; max += 7) {
        size_t used = 0;
        size_t units = s->getUTF8Bytes(0, s->length(), buffer, max, &used);
        check(used <= max && units <= s->length());
        check(bytes.compare(0, used, buffer, used) == 0);
    }
}

void fromUtf16(const uint8_t* data, size_t size) {
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    String* s = String::withUnits(units.data(), units.size());
    check(s->length() == units.size());
    const char* utf8 = s->utf8();
    check((utf8 == nullptr) == hasLoneSurrogate(units));
    if (!utf8) return;
    // Text without a NUL comes back unit for unit.
    if (units.find(u'\0') == std::u16string::npos) {
        String* back = String::withUTF8(utf8);
        check(back && back->length() == units.size() &&
              std::memcmp(back->units(), units.data(), units.size() * 2) == 0);
    }
    check(s->isEqualIgnoringCase(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ReleaseScopeGuard scope;
    if (data[0] & 1)
        fromUtf16(data + 1, size - 1);
    else
        fromUtf8(data + 1, size - 1);
    return 0;
}
