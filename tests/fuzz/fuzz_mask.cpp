// The masking core over any bytes. The first byte picks the size of the
// pieces the rest is fed in; the checks are the core's own promises:
//  - the pieces do not matter: fed whole or in pieces, the same output;
//  - nothing is dropped: bytes with nothing to mask come out as they came;
//  - what is plainly binary gives nothing out, what is text always ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include "mask.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

char32_t fold(char32_t cp) { return static_cast<char32_t>(std::towlower(static_cast<wint_t>(cp))); }

const std::vector<mask::Literal>& literals() {
    static const std::vector<mask::Literal> known = [] {
        mask::Identity id;
        id.computers = {"ORIONWS7", "OrionWS7.corp.fabrikam.net"};
        id.dnsDomain = "corp.fabrikam.net";
        id.netbiosDomain = "FABRIKAM";
        id.user = "j\xc3\xb6rg";
        id.sid = "S-1-5-21-1004336348-1177238915-682003330-1001";
        id.profiles = {"C:\\users\\j\xc3\xb6rg"};
        id.ipv4 = {"10.20.30.40"};
        id.ipv6 = {"fdab:cdef:abcd::beef"};
        id.macs = {"00-1A-2B-3C-4D-5E"};
        std::vector<mask::Literal> l = mask::literalsOf(id, fold);
        l.push_back({mask::kKeyword, "(x)", ""});
        l.push_back({mask::kKeyword, "Kestrel", ""});
        return l;
    }();
    return known;
}

struct Masked {
    bool text = false;
    std::string out;
    mask::Counts counts{};
};

Masked masked(const uint8_t* data, size_t size, size_t piece) {
    mask::StandIns map(fold);
    mask::Scanner scanner(literals(), map, fold);
    mask::TextMasker t(scanner, true);
    Masked m;
    bool ok = true;
    for (size_t at = 0; ok && at < size; at += piece)
        ok = t.feed(data + at, std::min(piece, size - at), &m.out);
    m.text = ok && t.finish(&m.out);
    check(m.text == t.text());
    m.counts = scanner.counts();
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    ++data, --size;
    const Masked whole = masked(data, size, size + 1), pieces = masked(data, size, piece);
    check(whole.text == pieces.text);
    if (!whole.text) {
        check(whole.out.empty() && pieces.out.empty());
        return 0;
    }
    check(whole.out == pieces.out);
    check(whole.counts == pieces.counts);
    uint64_t replaced = 0;
    for (uint64_t n : whole.counts) replaced += n;
    if (replaced == 0) check(whole.out == std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
