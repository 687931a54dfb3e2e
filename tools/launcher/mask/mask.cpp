// The masking core: the map of stand-ins, the scanner over a UTF-8 stream
// and the text forms of a file. See mask.h.
#include "mask.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unordered_map>

namespace mask {

namespace {

// Bytes kept before the scan point: "ProductVersion: 7.3.0.12", an escape.
constexpr size_t kLookback = 64;
// The 24 bytes left over let the tests for the end of a value look past the longest one while it
// is still inside the window.
constexpr size_t kMaxValue = Scanner::kWindow - 24;  // the longest value found

const char* const kTokens[kKinds] = {"computer", "domain", "user", "profile", "sid",
                                     "ipv4",     "ipv6",   "mac",  "email",   "keyword"};
const char* const kNames[kKinds] = {
    "computer name", "DNS domain",   "user name",   "profile path",   "account SID",
    "IPv4 address",  "IPv6 address", "MAC address", "e-mail address", "keyword"};

#include "unicode.inc"

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isAlpha(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool isAlnum(char32_t c) { return isDigit(c) || isAlpha(c); }
bool isHex(char32_t c) { return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
unsigned hexValue(char32_t c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Letters, marks and digits by their Unicode category make words; '_',
// '-' and every other sign part them.
bool isWordCp(char32_t cp) {
    if (cp < 0x80) return isAlnum(cp);
    const auto* end = std::end(kWordRanges);
    const auto* r =
        std::lower_bound(std::begin(kWordRanges), end, cp,
                         [](const char32_t(&range)[2], char32_t c) { return range[1] < c; });
    return r != end && (*r)[0] <= cp;
}

// The parts of a code point's canonical decomposition (0 after the last),
// or null when it has none.
const char32_t* decompositionOf(char32_t cp) {
    if (cp < 0xC0) return nullptr;  // the first one is U+00C0
    const auto* end = std::end(kDecompositions);
    const auto* d = std::lower_bound(
        std::begin(kDecompositions), end, cp,
        [](const char32_t(&row)[kLongestDecomposition + 1], char32_t c) { return row[0] < c; });
    return d != end && (*d)[0] == cp ? *d + 1 : nullptr;
}

// One character of UTF-8 by Unicode's table of well-formed sequences; a
// byte that begins none is a character of its own, not valid.
struct Char {
    char32_t cp;
    unsigned length;
    bool valid;
};
Char charAt(const unsigned char* p, size_t n) {
    const unsigned char c = p[0];
    if (c < 0x80) return {c, 1, true};
    unsigned need = 0;
    char32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, cp = c & 0x0F;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3, cp = c & 0x07;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return {c, 1, false};
    }
    if (need >= n) return {c, 1, false};
    for (unsigned k = 1; k <= need; ++k) {
        if (p[k] < (k == 1 ? low : 0x80) || p[k] > (k == 1 ? high : 0xBF)) return {c, 1, false};
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    return {cp, need + 1, true};
}

// The character that ends just before b + i (b holds at least one byte
// before it).
Char charBefore(const unsigned char* b, size_t i) {
    if (b[i - 1] < 0x80) return {b[i - 1], 1, true};
    for (size_t back = 2; back <= 4 && back <= i; ++back) {
        if ((b[i - back] & 0xC0) == 0x80) continue;
        Char c = charAt(b + i - back, back);
        if (c.valid && c.length == back) return c;
        break;
    }
    return {b[i - 1], 1, false};
}

bool isWordChar(const Char& c) { return c.valid && isWordCp(c.cp); }

// Whether a letter or digit (of any script) begins at b + j, ASCII first.
inline bool wordAt(const unsigned char* b, size_t j, size_t end) {
    if (j >= end) return false;
    return b[j] < 0x80 ? isAlnum(b[j]) : isWordChar(charAt(b + j, end - j));
}

// One code point of UTF-8 at p (n bytes there), leniently: a byte that
// starts no sequence counts as itself, and a surrogate passes (UTF-16's
// lone surrogates travel through the scanner so).
char32_t decode(const unsigned char* p, size_t n, size_t* length) {
    unsigned char c = p[0];
    // The number of continuation bytes the first byte announces. When fewer bytes are left than
    // that, the first byte counts as itself, so nothing is read past n.
    size_t need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c < 0x80 || need == 0 || need >= n) {
        *length = 1;
        return c;
    }
    // The mask keeps the payload bits of the first byte. For E2 82 AC, need is 2 and the mask
    // 0x0F, which gives 2; the next two bytes make it 0x82 and then 0x20AC.
    char32_t cp = c & (0x3F >> need);
    for (size_t k = 1; k <= need; ++k) {
        if ((p[k] & 0xC0) != 0x80) {
            *length = 1;
            return c;
        }
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    *length = need + 1;
    return cp;
}

// The inverse of decode: 0xE9 goes out as C3 A9. The value is not checked here, so surrogates have
// to be paired by the caller beforehand.
void appendUtf8(char32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// ASCII never reaches the callback, and a null callback leaves characters beyond ASCII as they
// are.
char32_t folded(char32_t cp, Fold fold) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return fold ? fold(cp) : cp;
}

// One character of a known value as a text may spell it: percent-encoded
// (its UTF-8 bytes), a JSON or XML escape, a doubled backslash, '/' for
// '\\', or a byte that is no UTF-8 read as Latin-1. Its code point, and in
// `length` how many bytes spell it.
char32_t spelledAt(const unsigned char* b, size_t j, size_t end, size_t* length) {
    auto at = [&](size_t k) -> char32_t { return j + k < end ? b[j + k] : 0; };
    auto hexAt = [&](size_t k, size_t digits, char32_t* v) {
        *v = 0;
        for (size_t d = 0; d < digits; ++d) {
            if (!isHex(at(k + d))) return false;
            *v = *v * 16 + hexValue(at(k + d));
        }
        return true;
    };
    const unsigned char c = b[j];
    if (c < 0x80 && c != '%' && c != '\\' && c != '&' && c != '/') {
        *length = 1;
        return c;
    }
    char32_t v = 0, low = 0;
    if (c == '%' && hexAt(1, 2, &v)) {
        unsigned char bytes[4] = {static_cast<unsigned char>(v)};
        size_t n = 1;
        while (v >= 0x80 && n < 4 && at(3 * n) == '%' && hexAt(3 * n + 1, 2, &low))
            bytes[n++] = static_cast<unsigned char>(low);
        Char ch = charAt(bytes, n);
        *length = 3 * ch.length;
        return ch.cp;
    }
    if (c == '\\' && at(1) == '\\') {
        *length = 2;
        return '\\';
    }
    if (c == '\\' && at(1) == 'u' && hexAt(2, 4, &v)) {
        *length = 6;
        if (v >= 0xD800 && v <= 0xDBFF && at(6) == '\\' && at(7) == 'u' && hexAt(8, 4, &low) &&
            low >= 0xDC00 && low <= 0xDFFF) {
            *length = 12;
            return 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        }
        return v;
    }
    if (c == '&' && at(1) == '#') {
        const bool hex = (at(2) | 0x20) == 'x';
        size_t k = hex ? 3 : 2, d = k;
        for (; d < k + 7 && (hex ? isHex(at(d)) : isDigit(at(d))); ++d)
            v = v * (hex ? 16 : 10) + hexValue(at(d));
        if (d > k && at(d) == ';' && v <= 0x10FFFF) {
            *length = d + 1;
            return v;
        }
    }
    if (c == '&') {
        static const struct {
            const char* name;
            char32_t cp;
        } kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto& e : kEntities) {
            size_t n = std::strlen(e.name);
            if (end - j >= n && std::memcmp(b + j, e.name, n) == 0) {
                *length = n;
                return e.cp;
            }
        }
    }
    if (c == '/') {
        *length = 1;
        return '\\';
    }
    Char ch = charAt(b + j, end - j);
    *length = ch.length;
    return ch.cp;
}

std::string foldText(std::string_view text, Fold fold) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0, n = 0; i < text.size(); i += n)
        appendUtf8(folded(decode(p + i, text.size() - i, &n), fold), &out);
    return out;
}

// An IPv6 address in its canonical text (RFC 5952): lower case, the
// longest run of two or more zero groups as "::".
std::string canonicalIpv6(const uint16_t (&g)[8]) {
    // Starting at length 1 keeps a single zero group written out, and the strict comparison below
    // keeps the first of two equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
    int bestAt = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > bestLength) bestAt = i, bestLength = j - i;
        i = j == i ? i + 1 : j;
    }
    std::string out;
    char part[8];
    for (int i = 0; i < 8; ++i) {
        if (i == bestAt) {
            out += "::";
            // The loop's own ++i steps over the last group of the run.
            i += bestLength - 1;
            continue;
        }
        // After "::" no further colon may follow, hence the look at the last character.
        if (!out.empty() && out.back() != ':') out += ':';
        std::snprintf(part, sizeof part, "%x", g[i]);
        out += part;
    }
    return out;
}

std::string numbered(const char* before, unsigned n, const char* after = "") {
    return before + std::to_string(n) + after;
}

// The result depends on kind and n alone, with n counted from 0 within the kind. That lets a
// loaded map go on numbering from the count of its entries.
std::string makeStandIn(int kind, unsigned n) {
    char text[64];
    switch (kind) {
    case kComputer: return numbered("host", n);
    case kDomain: return numbered("domain", n, ".example");
    case kUser: return numbered("user", n);
    case kProfile: return numbered("C:\\Users\\profile", n);
    case kSid: return numbered("S-1-5-21-1-2-3-", 1000 + n);
    case kIpv4: {
        // The documentation ranges first (TEST-NET-1, -2, -3), then
        // the benchmarking range 198.18.0.0/15.
        static const char* const kNets[] = {"192.0.2.", "198.51.100.", "203.0.113."};
        if (n < 3 * 254) return kNets[n / 254] + std::to_string(n % 254 + 1);
        unsigned m = n - 3 * 254;
        std::snprintf(text, sizeof text, "198.%u.%u.%u", 18 + m / (256 * 254) % 2, m / 254 % 256,
                      m % 254 + 1);
        return text;
    }
    case kIpv6: {
        unsigned v = n + 1;  // the documentation prefix 2001:db8::/32
        // Beyond 16 bits the number needs two groups: v = 0x10000 is written 2001:db8::1:0.
        if (v > 0xFFFF)
            std::snprintf(text, sizeof text, "2001:db8::%x:%x", v >> 16, v & 0xFFFF);
        else
            std::snprintf(text, sizeof text, "2001:db8::%x", v);
        return text;
    }
    case kMac: {
        unsigned v = n + 1;  // a locally administered prefix of ours
        std::snprintf(text, sizeof text, "02:00:5d:%02x:%02x:%02x", (v >> 16) & 0xFF,
                      (v >> 8) & 0xFF, v & 0xFF);
        return text;
    }
    case kEmail: return numbered("person", n, "@example.com");
    default: return numbered("keyword", n);
    }
}

// Tabs separate the fields of a map line and line feeds end it, so neither may stand raw in a
// value. The backslash is doubled so that unescaped() can tell a real one from an escape.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Fails on a backslash at the very end and on an escape that escaped() does not write; out may
// then hold a part of the value.
bool unescaped(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        char c = text[i];
        if (c == '\\')
            *out += '\\';
        else if (c == 't')
            *out += '\t';
        else if (c == 'n')
            *out += '\n';
        else if (c == 'r')
            *out += '\r';
        else
            return false;
    }
    return true;
}

// load() skips lines that begin with '#', so this header does not disturb reading the map back.
constexpr char kMapHeader[] =
    "# Dorvex mask map: each value and its stand-in (kind, stand-in, key, original).\n"
    "# It stays on this machine: never send it.\n";

}  // namespace

const char* kindName(int kind) { return kind >= 0 && kind < kKinds ? kNames[kind] : "?"; }

namespace {

// An IPv6 address from the text the scanner found; false when it is none.
bool parseIpv6(std::string_view text, uint16_t (&g)[8]) {
    // The groups are collected in reading order first. gap is the number of groups before "::", or
    // -1 without one, and the groups are put in their places at the end.
    uint16_t parts[8] = {};
    int count = 0, gap = -1;
    size_t i = 0;
    if (text.substr(0, 2) == "::") {
        gap = 0;
        i = 2;
    }
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && isHex(text[j]) && j - i < 5) ++j;
        // The loop above reads up to five digits so that a group too long is noticed here and not
        // split in two.
        if (j == i || j - i > 4) return false;
        if (j < text.size() && text[j] == '.') {  // an IPv4 address in the last 32 bits
            unsigned octets[4] = {}, k = 0;
            size_t at = i;
            for (; k < 4; ++k) {
                size_t d = at;
                while (d < text.size() && isDigit(text[d]) && d - at < 4)
                    octets[k] = octets[k] * 10 + (text[d++] - '0');
                if (d == at || d - at > 3 || octets[k] > 255) return false;
                at = d;
                if (k < 3 && (at >= text.size() || text[at++] != '.')) return false;
            }
            // The tail must end the text and fills two groups, so at most six may stand before it.
            if (at != text.size() || count > 6) return false;
            parts[count++] = static_cast<uint16_t>(octets[0] << 8 | octets[1]);
            parts[count++] = static_cast<uint16_t>(octets[2] << 8 | octets[3]);
            i = at;
            break;
        }
        if (count == 8) return false;
        unsigned v = 0;
        for (size_t k = i; k < j; ++k) v = v * 16 + hexValue(text[k]);
        parts[count++] = static_cast<uint16_t>(v);
        i = j;
        if (i == text.size()) break;
        if (text[i] != ':') return false;
        if (i + 1 < text.size() && text[i + 1] == ':') {
            if (gap >= 0) return false;
            gap = count;
            i += 2;
        } else {
            ++i;
            // A single colon at the end is no address; "::" at the end took the branch above.
            if (i == text.size()) return false;
        }
    }
    // Without "::" all eight groups must be there; with it at most seven, as it stands for at
    // least one group of zeros.
    if (gap < 0 ? count != 8 : count > 7) return false;
    for (int k = 0; k < 8; ++k) g[k] = 0;
    // Groups after the gap are aligned to the right. For fe80::1, count is 2 and gap 1, so the
    // group with k = 1 goes to 8 - (2 - 1) = 7.
    for (int k = 0; k < count; ++k) g[gap < 0 || k < gap ? k : 8 - (count - k)] = parts[k];
    return true;
}

}  // namespace

std::string keyOf(int kind, std::string_view value, Fold fold) {
    switch (kind) {
    case kSid: {  // "s-1-5-21-..." is the same SID
        std::string out(value);
        for (char& c : out)
            if (c == 's') c = 'S';
        return out;
    }
    case kIpv4: {  // by number: "010.020.030.040" is 10.20.30.40
        std::string out;
        unsigned octet = 0;
        bool digits = false;
        for (char c : value) {
            if (isDigit(static_cast<unsigned char>(c))) {
                octet = octet * 10 + (c - '0');
                digits = true;
            } else if (digits) {
                out += std::to_string(octet) + ".";
                octet = 0, digits = false;
            }
        }
        if (digits) out += std::to_string(octet);
        return out;
    }
    case kIpv6: {
        uint16_t g[8] = {};
        return parseIpv6(value, g) ? canonicalIpv6(g) : foldText(value, fold);
    }
    case kMac: {  // its twelve hex digits, whatever the form: "0:1a:...", "001a.2b3c.4d5e"
        std::vector<std::string> groups(1);
        for (char c : value) {
            if (isHex(static_cast<unsigned char>(c)))
                groups.back() += static_cast<char>(c | 0x20);
            else
                groups.emplace_back();
        }
        const size_t width = groups.size() == 6 ? 2 : groups.size() == 3 ? 4 : 12;
        std::string out;
        for (const std::string& g : groups)
            out += std::string(g.size() < width ? width - g.size() : 0, '0') + g;
        return out;
    }
    case kEmail: {  // "a%40b.org" is a@b.org
        std::string out = foldText(value, fold);
        size_t at = out.find("%40");
        return at == std::string::npos ? out : out.replace(at, 3, "@");
    }
    default: return foldText(value, fold);
    }
}

// ------------------------------------------------------------ the map

bool StandIns::load(std::string_view text) {
    StandIns read(fold_, random_);
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos) return false;  // cut short
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        std::string_view fields[4];
        for (int f = 0; f < 4; ++f) {
            size_t tab = f < 3 ? line.find('\t') : line.size();
            if (tab == std::string_view::npos) return false;
            fields[f] = line.substr(0, tab);
            line = f < 3 ? line.substr(tab + 1) : std::string_view();
        }
        int kind = -1;
        for (int k = 0; k < kKinds; ++k)
            if (fields[0] == kTokens[k]) kind = k;
        std::string standIn, key, original;
        if (kind < 0 || !unescaped(fields[1], &standIn) || !unescaped(fields[2], &key) ||
            !unescaped(fields[3], &original) || standIn.empty() || key.empty())
            return false;
        // An address's key as this version forms it, whatever an earlier one wrote.
        if (kind == kSid || kind == kIpv4 || kind == kIpv6 || kind == kMac)
            key = keyOf(kind, original, fold_);
        if (!read.byKey_.emplace(std::make_pair(kind, key), read.order_.size()).second)
            return false;
        read.order_.push_back({kind, standIn, original});
        ++read.made_[kind];
    }
    *this = std::move(read);
    return true;
}

std::string StandIns::text() const {
    // byKey_ is sorted by key, while the lines are to come out in the order the values were met,
    // so the keys are first put at their entries' indexes. The pointers hold because the map does
    // not change meanwhile.
    std::vector<const std::string*> keys(order_.size());
    for (const auto& [key, index] : byKey_) keys[index] = &key.second;
    std::string out = kMapHeader;
    for (size_t i = 0; i < order_.size(); ++i)
        out += std::string(kTokens[order_[i].kind]) + "\t" + escaped(order_[i].standIn) + "\t" +
               escaped(*keys[i]) + "\t" + escaped(order_[i].original) + "\n";
    return out;
}

std::string StandIns::made(int kind) {
    const unsigned n = made_[kind]++;
    if (kind != kComputer || !random_) return makeStandIn(kind, n);
    // 40 random bits in letters and digits that cannot be misread (no l,
    // o, 0, 1); drawn again in the unlikely case another computer has them.
    static const char kLetters[] = "abcdefghijkmnpqrstuvwxyz23456789";
    for (;;) {
        unsigned char bytes[5];
        if (!random_(bytes, sizeof bytes)) {
            drawn_ = false;
            return makeStandIn(kind, n);
        }
        uint64_t bits = 0;
        for (unsigned char b : bytes) bits = bits << 8 | b;
        std::string standIn = "host";
        for (int k = 0; k < 8; ++k, bits >>= 5) standIn += kLetters[bits & 31];
        bool taken = false;
        for (const Entry& e : order_) taken = taken || (e.kind == kind && e.standIn == standIn);
        if (!taken) return standIn;
    }
}

size_t StandIns::indexOf(int kind, std::string_view original, std::string_view key) {
    std::string k = key.empty() ? keyOf(kind, original, fold_) : std::string(key);
    auto found = byKey_.find({kind, k});
    if (found != byKey_.end()) return found->second;
    byKey_.emplace(std::make_pair(kind, std::move(k)), order_.size());
    order_.push_back({kind, made(kind), std::string(original)});
    return order_.size() - 1;
}

// ------------------------------------------------------------ the scanner

namespace {

// A stand-in given the form of the value it replaces: a MAC address's
// separators, an IPv4 address written with '-' (as in a host name
// "ip-10-20-30-40"), a domain as an LDAP name or as its first label.
std::string shaped(int kind, const std::string& standIn, std::string_view original) {
    auto has = [&](char c) { return original.find(c) != std::string_view::npos; };
    std::string out = standIn;
    if (kind == kMac) {
        std::string hex;
        for (char c : standIn)
            if (c != ':') hex += c;
        if (has('.')) return hex.substr(0, 4) + "." + hex.substr(4, 4) + "." + hex.substr(8);
        if (!has(':') && !has('-')) return hex;
        if (has('-'))
            for (char& c : out)
                if (c == ':') c = '-';
    } else if (kind == kIpv4 && has('-')) {
        for (char& c : out)
            if (c == '.') c = '-';
    } else if (kind == kDomain && original.size() > 3 && (original[0] | 0x20) == 'd' &&
               (original[1] | 0x20) == 'c' && original[2] == '=') {
        out = "DC=";
        for (char c : standIn) out += c == '.' ? std::string(",DC=") : std::string(1, c);
    } else if (kind == kDomain && !has('.')) {
        out = standIn.substr(0, standIn.find('.'));
    }
    // A path's '\\' spelled as the original spells its first one: doubled
    // in an escaped log, '/', "%5C".
    if (out.find('\\') == std::string::npos) return out;
    const auto* o = reinterpret_cast<const unsigned char*>(original.data());
    for (size_t k = 0, length = 0; k < original.size(); k += length) {
        if (spelledAt(o, k, original.size(), &length) != '\\') continue;
        const std::string_view spelling = original.substr(k, length);
        std::string spelled;
        for (char c : out) spelled += c == '\\' ? std::string(spelling) : std::string(1, c);
        return spelled;
    }
    return out;
}

}  // namespace

Scanner::Scanner(const std::vector<Literal>& literals, StandIns& map, Fold fold)
    : map_(map), fold_(fold) {
    nodes_.emplace_back();
    nodes_[0].dense = 0;
    dense_.emplace_back();
    dense_.back().fill(kNone);
    for (const Literal& l : literals) {
        if (l.text.empty() || l.text.size() > kMaxValue) continue;
        const auto* t = reinterpret_cast<const unsigned char*>(l.text.data());
        uint32_t node = 0;
        bool wordFirst = false, wordLast = false;
        for (size_t k = 0; k < l.text.size();) {
            size_t length = 0;
            char32_t cp = spelledAt(t, k, l.text.size(), &length);
            if (k == 0) wordFirst = isWordCp(cp);
            wordLast = isWordCp(cp);
            cp = folded(cp, fold_);
            if (const char32_t* parts = decompositionOf(cp)) {
                for (size_t p = 0; p < kLongestDecomposition && parts[p]; ++p)
                    node = addChild(node, folded(parts[p], fold_));
            } else {
                node = addChild(node, cp);
            }
            k += length;
        }
        if (nodes_[node].literal != kNone) continue;  // the first of two alike wins
        nodes_[node] = {static_cast<uint32_t>(literals_.size()), wordFirst, wordLast};
        literals_.push_back({l.kind, l.text, l.key.empty() ? keyOf(l.kind, l.text, fold_) : l.key});
        auto first = static_cast<unsigned char>(l.text[0]);
        if (first < 0x80) {
            literalStarts_[first] = true;
            if (isAlpha(first)) literalStarts_[first ^ 0x20] = true;
            if (first == '\\') literalStarts_['/'] = true;
            if (first == '/') literalStarts_['\\'] = true;
        } else {
            // Another case may begin with another byte, and Latin-1 with any.
            for (int b = 0x80; b < 0x100; ++b) literalStarts_[b] = true;
        }
        // The escapes that may spell a first letter.
        literalStarts_['%'] = literalStarts_['\\'] = literalStarts_['&'] = true;
    }
    standInOf_.assign(literals_.size(), kNone);
    begin();
}

uint32_t Scanner::addChild(uint32_t node, char32_t cp) {
    uint32_t found = step(node, cp);
    if (found != kNone) return found;
    const auto made = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
    nodes_[made].depth = nodes_[node].depth + 1;
    // Where most walks end, near the root, a node's ASCII children are
    // in a table of their own, not the hash map.
    if (nodes_[made].depth <= kDenseDepth && dense_.size() < kDenseTables) {
        nodes_[made].dense = static_cast<uint32_t>(dense_.size());
        dense_.emplace_back();
        dense_.back().fill(kNone);
    }
    if (nodes_[node].dense != kNone && cp < 128)
        dense_[nodes_[node].dense][cp] = made;
    else
        children_.insert(static_cast<uint64_t>(node) << 32 | cp, made);
    return made;
}

// Both halves mixed: size_t is 32 bits on Windows.
size_t Scanner::Children::slotOf(uint64_t key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return static_cast<size_t>(key) & (keys_.size() - 1);
}

uint32_t Scanner::Children::find(uint64_t key) const {
    if (keys_.empty()) return kNone;
    for (size_t i = slotOf(key);; i = (i + 1) & (keys_.size() - 1)) {
        if (keys_[i] == key) return nodes_[i];
        if (keys_[i] == kFree) return kNone;
    }
}

void Scanner::Children::insert(uint64_t key, uint32_t node) {
    if (2 * (count_ + 1) > keys_.size()) {  // at most half full
        std::vector<uint64_t> keys(std::max<size_t>(64, 2 * keys_.size()), kFree);
        std::vector<uint32_t> nodes(keys.size());
        std::swap(keys, keys_);
        std::swap(nodes, nodes_);
        count_ = 0;
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] != kFree) insert(keys[i], nodes[i]);
    }
    size_t i = slotOf(key);
    while (keys_[i] != kFree) i = (i + 1) & (keys_.size() - 1);
    keys_[i] = key;
    nodes_[i] = node;
    ++count_;
}

uint32_t Scanner::step(uint32_t node, char32_t cp) const {
    if (cp < 128 && nodes_[node].dense != kNone) return dense_[nodes_[node].dense][cp];
    return children_.find(static_cast<uint64_t>(node) << 32 | cp);
}

// One character of the text, folded and decomposed as the literals were.
uint32_t Scanner::stepChar(uint32_t node, char32_t cp) const {
    cp = folded(cp, fold_);
    if (const char32_t* parts = decompositionOf(cp)) {
        for (size_t p = 0; node != kNone && p < kLongestDecomposition && parts[p]; ++p)
            node = step(node, folded(parts[p], fold_));
        return node;
    }
    return step(node, cp);
}

void Scanner::begin(bool ipv4) {
    ipv4_ = ipv4;
    buffer_ = "\n";  // the start of a stream reads as the start of a line
    done_ = 1;
}

void Scanner::feed(std::string_view bytes, std::string* out) {
    buffer_.append(bytes.data(), bytes.size());
    process(false, out);
}

void Scanner::finish(std::string* out) {
    process(true, out);
    begin(ipv4_);
}

// This begins a new stream on the same buffer, so it must not be called between the first feed and
// the finish of another one.
std::string Scanner::masked(std::string_view text, bool ipv4) {
    std::string out;
    begin(ipv4);
    feed(text, &out);
    finish(&out);
    return out;
}

// Whether a word may begin at i: the character before is no letter or
// digit, or ends an escape ("\n", "%5C", "\u0022") that stands for none.
bool Scanner::boundaryBefore(size_t i) const {
    const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
    const unsigned char p = b[i - 1];
    if (p >= 0x80) return !isWordChar(charBefore(b, i));
    if (!isAlnum(p)) return true;
    if (i >= 2 && b[i - 2] == '\\' && (p == 'n' || p == 't' || p == 'r')) return true;
    if (i >= 3 && b[i - 3] == '%' && isHex(b[i - 2]) && isHex(p)) return true;
    return i >= 6 && b[i - 6] == '\\' && b[i - 5] == 'u' && isHex(b[i - 4]) && isHex(b[i - 3]) &&
           isHex(b[i - 2]) && isHex(p);
}

void Scanner::process(bool last, std::string* out) {
    const size_t size = buffer_.size();
    const size_t limit = last ? size : (size > kWindow ? size - kWindow : 0);
    const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
    size_t i = done_, from = done_;
    while (i < limit) {
        const unsigned char c = b[i];
        const bool pattern = isAlnum(c) || c == ':';
        if (!pattern && !literalStarts_[c]) {
            ++i;
            continue;
        }
        const bool boundary = boundaryBefore(i);
        if (!boundary && isAlnum(c)) {  // inside a word
            ++i;
            continue;
        }
        const size_t length = c < 0x80 ? 1 : charAt(b + i, size - i).length;
        int kind = -1;
        size_t literal = kNone;
        size_t n = matchAt(i, size, boundary, &kind, &literal);
        if (n == 0) {
            i += length;
            // The rest of a word of ASCII letters and digits holds no bound
            // (only an escape's last letters may be one, and an escape
            // begins with '\\' or '%'): step over it.
            if (boundary && isAlnum(c) && b[i - 2] != '\\' && b[i - 2] != '%')
                while (i < limit && isAlnum(b[i])) ++i;
            continue;
        }
        out->append(buffer_, from, i - from);
        const std::string_view original(buffer_.data() + i, n);
        // A literal's line in the map found once: the same keyword met
        // again costs no lookup.
        size_t line = 0;
        if (literal == kNone) {
            line = map_.indexOf(kind, original);
        } else {
            if (standInOf_[literal] == kNone)
                standInOf_[literal] =
                    map_.indexOf(kind, literals_[literal].text, literals_[literal].key);
            line = standInOf_[literal];
        }
        const std::string& standIn = map_.at(line);
        if (kind == kMac || kind == kIpv4 || kind == kDomain || kind == kProfile)
            *out += shaped(kind, standIn, original);
        else
            *out += standIn;
        ++counts_[kind];
        i += n;
        from = i;
    }
    out->append(buffer_, from, i - from);
    done_ = i;
    if (done_ > (64u << 10)) {
        buffer_.erase(0, done_ - kLookback);
        done_ = kLookback;
    }
    nextAt_ = nextPercent_ = 0;  // found again in the next bytes
}

// The longest literal whose spelling begins at i, within a word's bounds
// where its own first or last character is a letter or digit.
size_t Scanner::literalAt(size_t i, size_t end, bool boundary, size_t* literal) const {
    const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
    uint32_t node = 0;
    size_t j = i, best = 0;
    while (j < end && j - i < kMaxValue) {
        size_t length = 0;
        node = stepChar(node, spelledAt(b, j, end, &length));
        if (node == kNone) break;
        j += length;
        const Ends& e = nodes_[node];
        if (e.literal == kNone || (e.wordFirst && !boundary)) continue;
        if (e.wordLast && wordAt(b, j, end)) continue;
        best = j - i;
        *literal = e.literal;
    }
    return best;
}

namespace {

// The scanned bytes, 0 past their end: a value's last test looks one byte on.
struct Bytes {
    const unsigned char* b;
    size_t end;
    unsigned char operator()(size_t j) const { return j < end ? b[j] : 0; }
    // Whether a letter or digit (of any script) is at j.
    bool word(size_t j) const { return wordAt(b, j, end); }
};

// Whether i is inside an escape ("%3A", "\n", "\u0041", "&#x41;"): no
// address begins there (a name may: "C:\nora").
bool insideEscape(const Bytes& at, size_t i) {
    const unsigned char* b = at.b;
    const unsigned char c = at(i);
    if (b[i - 1] == '%' && isHex(c) && isHex(at(i + 1))) return true;
    if (i >= 2 && b[i - 2] == '%' && isHex(b[i - 1]) && isHex(c)) return true;
    if (b[i - 1] == '\\' && (c == 'n' || c == 't' || c == 'r' || c == 'u')) return true;
    size_t k = i;
    while (k > 0 && i - k < 8 &&
           (isHex(b[k - 1]) || b[k - 1] == 'u' || b[k - 1] == 'x' || b[k - 1] == 'X'))
        --k;
    if (k >= 1 && b[k - 1] == '#' && k >= 2 && b[k - 2] == '&') return true;
    return k >= 1 && b[k - 1] == '\\' && b[k] == 'u' && i - k <= 4;
}

// Whether the ':' or '-' before i goes on a chain of hex digits (another
// address's middle), not a key's name ("ip:", "mac-"): hex digits alone
// back to the chain's start.
bool chained(const unsigned char* b, size_t i) {
    const unsigned char sep = b[i - 1];
    if (sep != ':' && sep != '-') return false;
    size_t q = i - 1;
    while (q > 0 && isAlnum(b[q - 1]) && i - q < 34) {
        if (!isHex(b[q - 1])) return false;
        --q;
    }
    return true;
}

// Whether the word just before i, whole, is a version key ("version
// 7.3.0.12", "FileVersion: 1.0.0.1", "build=7.3", "v7.3.0.12"): its
// number is no address.
bool afterVersionKey(const unsigned char* b, size_t i) {
    size_t p = i;
    for (int s = 0; s < 3 && p > 0 &&
                    (b[p - 1] == ' ' || b[p - 1] == ':' || b[p - 1] == '=' || b[p - 1] == '\t');
         ++s)
        --p;
    size_t q = p;
    while (q > 0 && isAlpha(b[q - 1]) && p - q <= 14) --q;
    if (q == p || (q > 0 && isAlnum(b[q - 1]))) return false;
    std::string word;
    for (size_t k = q; k < p; ++k) word += static_cast<char>(b[k] | 0x20);
    for (const char* key : {"version", "fileversion", "productversion", "build", "ver", "v"})
        if (word == key) return true;
    return false;
}

// IPv4: four numbers of 0 to 255, not a part of a longer dotted chain. Its
// length, or 0.
size_t ipv4At(const Bytes& at, size_t i) {
    if (!isDigit(at(i)) || at.b[i - 1] == '.') return 0;
    size_t j = i;
    bool ok = true;
    unsigned octets[4] = {};
    for (int part = 0; ok && part < 4; ++part) {
        size_t d = j;
        while (isDigit(at(d)) && d - j < 4) octets[part] = octets[part] * 10 + (at(d++) - '0');
        ok = d > j && d - j <= 3 && octets[part] <= 255;
        j = d;
        if (ok && part < 3) ok = at(j++) == '.';
    }
    ok = ok && !at.word(j) && !(at(j) == '.' && isDigit(at(j + 1)));
    // Loopback and "any" stay.
    if (!ok || octets[0] == 127 || (octets[0] | octets[1] | octets[2] | octets[3]) == 0) return 0;
    return afterVersionKey(at.b, i) ? 0 : j - i;
}

// IPv6: hex groups and colons, at most one "::", perhaps an IPv4 tail.
// Without a decimal digit it needs three groups, none of mixed case, so
// "Bad::Add" stays a name.
size_t ipv6At(const Bytes& at, size_t i) {
    const unsigned char c = at(i), prev = at.b[i - 1];
    if (!(isHex(c) || (c == ':' && at(i + 1) == ':')) || prev == '.' ||
        (prev == ':' && chained(at.b, i)))
        return 0;
    size_t j = i, colons = 0, groups = 0;
    bool digit = false, mixed = false, upper = false, lower = false;
    while (j - i <= 45 && (isHex(at(j)) || at(j) == ':' || at(j) == '.')) {
        const unsigned char x = at(j);
        colons += x == ':';
        if (x == ':' && !(isHex(at(j + 1)) || at(j + 1) == ':') && j > i && at(j - 1) != ':')
            break;  // "fe80::1: unreachable"
        if (x == ':' || x == '.') {
            mixed = mixed || (upper && lower);
            upper = lower = false;
        } else {
            groups += j == i || at(j - 1) == ':' || at(j - 1) == '.';
            upper = upper || (x >= 'A' && x <= 'F');
            lower = lower || (x >= 'a' && x <= 'f');
        }
        digit = digit || isDigit(x);
        ++j;
    }
    mixed = mixed || (upper && lower);
    while (j > i && at(j - 1) == '.') --j;  // the end of a sentence
    uint16_t g[8] = {};
    if (colons < 2 || (!digit && (groups < 3 || mixed)) || at.word(j) ||
        (at(j) == '.' && isDigit(at(j + 1))) ||
        !parseIpv6(std::string_view(reinterpret_cast<const char*>(at.b) + i, j - i), g))
        return 0;
    bool zero = true;
    for (int k = 0; k < 7; ++k) zero = zero && g[k] == 0;
    return zero && (g[7] == 0 || g[7] == 1) ? 0 : j - i;  // "::" and loopback stay
}

// MAC: six pairs of hex digits, all with ':' or all with '-'; six groups
// of one or two with ':' ("0:1a:2b:3c:4d:5e"); Cisco's three groups of
// four with '.' ("001a.2b3c.4d5e", a letter among them, so that numbers
// stay).
size_t macAt(const Bytes& at, size_t i) {
    const unsigned char prev = at.b[i - 1];
    if (!isHex(at(i)) || prev == '.' || chained(at.b, i)) return 0;
    const unsigned char sep = at(i + 2);
    if (sep == ':' || sep == '-') {
        bool ok = true;
        for (int g = 0; ok && g < 6; ++g)
            ok = isHex(at(i + 3 * g)) && isHex(at(i + 3 * g + 1)) &&
                 (g == 5 || at(i + 3 * g + 2) == sep);
        const unsigned char after = at(i + 17);
        if (ok && !at.word(i + 17) && !(after == sep && isHex(at(i + 18)))) return 17;
    }
    size_t j = i;
    int g = 0;
    for (; g < 6; ++g) {
        size_t d = j;
        while (isHex(at(d)) && d - j < 3) ++d;
        if (d == j || d - j > 2) break;
        j = d;
        if (g < 5 && at(j) != ':') break;
        if (g < 5) ++j;
    }
    if (g == 6 && !at.word(j) && !(at(j) == ':' && isHex(at(j + 1)))) return j - i;
    bool letter = false, ok = true;
    for (int k = 0; ok && k < 14; ++k) {
        const unsigned char x = at(i + k);
        ok = (k == 4 || k == 9) ? x == '.' : isHex(x);
        letter = letter || (ok && !isDigit(x) && x != '.');
    }
    return ok && letter && !at.word(i + 14) && !(at(i + 14) == '.' && isHex(at(i + 15))) ? 14 : 0;
}

// An account's SID: S-1-5-21- (any case) and three to five numbers.
size_t sidAt(const Bytes& at, size_t i) {
    static const char kHead[] = "s-1-5-21-";
    constexpr size_t kHeadSize = sizeof kHead - 1;
    if (at.end - i < kHeadSize) return 0;
    for (size_t k = 0; k < kHeadSize; ++k)
        if ((at(i + k) | (k == 0 ? 0x20 : 0)) != static_cast<unsigned char>(kHead[k])) return 0;
    size_t j = i + kHeadSize;
    int groups = 0;
    bool ok = true;
    while (ok) {
        size_t d = j;
        while (isDigit(at(d)) && d - j < 11) ++d;
        ok = d > j && d - j <= 10 && ++groups <= 5;
        j = d;
        if (!ok || at(j) != '-' || !isDigit(at(j + 1))) break;
        ++j;
    }
    return ok && groups >= 3 && !at.word(j) ? j - i : 0;
}

// E-mail: local@label.label..., the last label of letters ("-" and what
// follows it joined on, as in "a@b.net-old"); the '@' may be
// percent-encoded. `atSign` is where the next '@' or '%' is.
size_t emailAt(const Bytes& at, size_t i, size_t atSign) {
    if (!isAlnum(at(i)) || atSign - i > 64) return 0;
    auto percentAt = [&](size_t j) { return at(j) == '%' && at(j + 1) == '4' && at(j + 2) == '0'; };
    size_t j = i;
    auto local = [](unsigned char c) {
        return isAlnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
    };
    while (j - i < 64 && !percentAt(j)) {
        if (local(at(j))) {
            ++j;
        } else if (at(j) == '%' && isHex(at(j + 1)) && isHex(at(j + 2))) {
            // A sign percent-encoded that no address holds ("mailto%3A")
            // ends what comes before: the address begins after it.
            if (!local(static_cast<unsigned char>(hexValue(at(j + 1)) * 16 + hexValue(at(j + 2)))))
                return 0;
            j += 3;
        } else {
            break;
        }
    }
    if (at(j) != '@' && !percentAt(j)) return 0;
    size_t d = j + (at(j) == '@' ? 1 : 3), labels = 0;
    bool lettersOnly = false;
    auto letters = [&](size_t from, size_t to) {
        bool only = to - from >= 2;
        for (size_t k = from; k < to; ++k) only = only && isAlpha(at(k));
        return only;
    };
    while (d - j < 254) {
        size_t s = d;
        while (isAlnum(at(d)) || at(d) == '-') ++d;
        if (d == s || d - s > 63) break;
        ++labels;
        if (at(d) == '.' && isAlnum(at(d + 1))) {
            ++d;
            continue;
        }
        lettersOnly = letters(s, d);
        for (size_t dash = s; !lettersOnly && dash < d; ++dash)
            if (at(dash) == '-') {
                lettersOnly = letters(s, dash);
                if (lettersOnly) d = dash;
                break;
            }
        break;
    }
    return labels >= 2 && lettersOnly && !at.word(d) ? d - i : 0;
}

}  // namespace

// The longest value that begins at i, at most kMaxValue bytes: its length
// and kind (and which literal), or 0. `boundary`: whether a word may begin
// at i.
size_t Scanner::matchAt(size_t i, size_t end, bool boundary, int* kind, size_t* literal) const {
    const Bytes at{reinterpret_cast<const unsigned char*>(buffer_.data()), end};
    size_t best = 0;
    auto take = [&](size_t n, int k) {
        if (n > best && n <= kMaxValue) {
            best = n;
            *kind = k;
            *literal = kNone;
        }
    };
    if (literalStarts_[at(i)]) {
        size_t which = kNone;
        best = literalAt(i, end, boundary, &which);
        if (best > 0) *kind = literals_[which].kind, *literal = which;
    }
    const unsigned char c = at(i);
    if (!(c == ':' || (boundary && isAlnum(c)))) return best;
    // Where the next '@' (or '%', for "%40") is, found once for many words.
    auto next = [&](char c) {
        const void* found = std::memchr(at.b + i, c, end - i);
        return found ? static_cast<size_t>(static_cast<const unsigned char*>(found) - at.b) : end;
    };
    if (i > nextAt_) nextAt_ = next('@');
    if (i > nextPercent_) nextPercent_ = next('%');
    const size_t atSign = std::min(nextAt_, nextPercent_);
    // Most words of a log begin no address: what each pattern needs in its
    // first bytes, tested before any of them is tried. An IPv6 address
    // begins with "::" or a group of at most four hex digits and ':'; a MAC
    // address with one or two hex digits and ':' or '-', or four and '.'; an
    // IPv4 address with at most three digits and '.'; a SID with "S-"; an
    // e-mail address has its '@' within 64 bytes.
    size_t hex = 0;
    while (hex < 5 && isHex(at(i + hex))) ++hex;
    const unsigned char after = at(i + hex);
    size_t digits = 0;
    while (digits < 4 && isDigit(at(i + digits))) ++digits;
    const bool ipv4 = ipv4_ && digits >= 1 && digits <= 3 && at(i + digits) == '.',
               ipv6 = (c == ':' && at(i + 1) == ':') || (hex >= 1 && hex <= 4 && after == ':'),
               mac = ((hex == 1 || hex == 2) && (after == ':' || after == '-')) ||
                     (hex == 4 && after == '.'),
               sid = (c | 0x20) == 's' && at(i + 1) == '-', email = atSign - i <= 64;
    if (!(ipv4 || ipv6 || mac || sid || email) || insideEscape(at, i)) return best;
    if (ipv4) take(ipv4At(at, i), kIpv4);
    if (ipv6) take(ipv6At(at, i), kIpv6);
    if (mac) take(macAt(at, i), kMac);
    if (sid) take(sidAt(at, i), kSid);
    if (email) take(emailAt(at, i, atSign), kEmail);
    return best;
}

// ------------------------------------------------------------ an identity

namespace {

std::vector<std::string> labelsOf(const std::string& domain) {
    std::vector<std::string> labels(1);
    for (char c : domain) {
        if (c == '.')
            labels.emplace_back();
        else
            labels.back() += c;
    }
    return labels;
}

// The registrable domain has two labels, or three under a second level of
// a country's ("fabrikam.co.uk"): a short list, in doubt one more label
// stays masked.
size_t registrableLabels(const std::vector<std::string>& labels) {
    if (labels.size() < 3 || labels.back().size() != 2) return 2;
    const std::string& second = labels[labels.size() - 2];
    for (const char* s : {"co", "com", "net", "org", "gov", "ac", "edu", "or", "ne", "go"})
        if (second == s) return 3;
    return 2;
}

}  // namespace

std::vector<Literal> literalsOf(const Identity& id, Fold fold) {
    std::vector<Literal> out;
    std::string computerKey;
    for (const std::string& name : id.computers) {
        if (name.empty()) continue;
        // The fully qualified name is the host's and the domain's, each found.
        if (!id.dnsDomain.empty() && name.size() > id.dnsDomain.size() + 1 &&
            keyOf(kDomain, name, fold).substr(name.size() - id.dnsDomain.size()) ==
                keyOf(kDomain, id.dnsDomain, fold) &&
            name[name.size() - id.dnsDomain.size() - 1] == '.')
            continue;
        if (computerKey.empty()) computerKey = keyOf(kComputer, name, fold);
        out.push_back({kComputer, name, computerKey});
    }
    if (!id.dnsDomain.empty()) {
        const std::vector<std::string> labels = labelsOf(id.dnsDomain);
        const size_t last = labels.size() > 1 ? labels.size() - registrableLabels(labels) : 0;
        for (size_t from = 0; from <= last && from < labels.size(); ++from) {
            std::string domain, dn;
            for (size_t k = from; k < labels.size(); ++k) {
                domain += (k > from ? "." : "") + labels[k];
                dn += (k > from ? ",DC=" : "DC=") + labels[k];
            }
            const std::string key = keyOf(kDomain, domain, fold);
            out.push_back({kDomain, domain, key});
            if (labels.size() - from > 1) out.push_back({kDomain, dn, key});
        }
    }
    if (!id.netbiosDomain.empty()) out.push_back({kDomain, id.netbiosDomain, ""});
    if (!id.user.empty()) out.push_back({kUser, id.user, ""});
    if (!id.sid.empty()) out.push_back({kSid, id.sid, keyOf(kSid, id.sid, fold)});
    std::string profileKey;
    for (const std::string& profile : id.profiles) {
        if (profile.empty()) continue;
        if (profileKey.empty()) profileKey = keyOf(kProfile, profile, fold);
        out.push_back({kProfile, profile, profileKey});
    }
    // The machine's own addresses also as literals, in each way they are
    // written, so that escaped spellings of them are found too.
    char text[64];
    for (const std::string& a : id.ipv4) {
        const std::string key = keyOf(kIpv4, a, fold);
        unsigned o[4] = {};
        if (std::sscanf(key.c_str(), "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]) != 4) continue;
        for (const char* form : {"%u.%u.%u.%u", "%u-%u-%u-%u", "%03u.%03u.%03u.%03u"}) {
            std::snprintf(text, sizeof text, form, o[0], o[1], o[2], o[3]);
            out.push_back({kIpv4, text, key});
        }
    }
    for (const std::string& a : id.ipv6) {
        uint16_t g[8] = {};
        if (!parseIpv6(a, g)) continue;
        const std::string key = canonicalIpv6(g);
        out.push_back({kIpv6, key, key});
        for (const char* form :
             {"%x:%x:%x:%x:%x:%x:%x:%x", "%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x"}) {
            std::snprintf(text, sizeof text, form, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
            out.push_back({kIpv6, text, key});
        }
    }
    for (const std::string& a : id.macs) {
        const std::string hex = keyOf(kMac, a, fold);
        if (hex.size() != 12) continue;
        std::string colons, dashes, unpadded;
        for (size_t k = 0; k < 12; k += 2) {
            const std::string pair = hex.substr(k, 2);
            colons += (k ? ":" : "") + pair;
            dashes += (k ? "-" : "") + pair;
            unpadded += (k ? ":" : "") + (pair[0] == '0' ? pair.substr(1) : pair);
        }
        const std::string cisco = hex.substr(0, 4) + "." + hex.substr(4, 4) + "." + hex.substr(8);
        for (const std::string& form : {hex, colons, dashes, unpadded, cisco})
            out.push_back({kMac, form, hex});
    }
    return out;
}

// ------------------------------------------------------------ text forms

TextMasker::TextMasker(Scanner& scanner, bool ipv4) : scanner_(scanner) { scanner_.begin(ipv4); }

bool TextMasker::feed(const unsigned char* bytes, size_t n, std::string* out) {
    if (!text_) return false;
    if (form_ == Form::unknown) {
        head_.append(reinterpret_cast<const char*>(bytes), n);
        return head_.size() < kHead || startWithHead(out);
    }
    if (form_ == Form::utf8) {
        countUtf8(bytes, n);
        scanner_.feed(std::string_view(reinterpret_cast<const char*>(bytes), n), out);
    } else {
        scratch_.clear();
        utf16ToUtf8(bytes, n, &scratch_);
        scanner_.feed(scratch_, &pendingUtf8_);
        encode(out);
    }
    return true;
}

bool TextMasker::finish(std::string* out) {
    if (!text_) return false;
    if (form_ == Form::unknown && !startWithHead(out)) return false;
    if (form_ == Form::utf8) {
        invalid_ += seen_;  // a sequence cut by the end
        need_ = seen_ = 0;
        scanner_.finish(out);
        return true;
    }
    scratch_.clear();
    if (high_ != 0) lone(high_, &scratch_);
    high_ = 0;
    scanner_.feed(scratch_, &pendingUtf8_);
    scanner_.finish(&pendingUtf8_);
    encode(out);
    if (!oddByte_.empty()) ++invalid_;
    *out += oddByte_;  // a last odd byte, as it came
    oddByte_.clear();
    return true;
}

std::string TextMasker::reading() const {
    std::string form = form_ == Form::utf16le   ? "UTF-16LE"
                       : form_ == Form::utf16be ? "UTF-16BE"
                                                : "UTF-8";
    form += mark_                 ? " with its byte-order mark"
            : form_ == Form::utf8 ? ""
                                  : " without a byte-order mark";
    if (invalid_ == 0) return form;
    const bool utf8 = form_ == Form::utf8;
    return form + ", " + std::to_string(invalid_) + (utf8 ? " byte" : " unit") +
           (invalid_ == 1 ? "" : "s") + (utf8 ? " that " : " that ") +
           (invalid_ == 1 ? "is" : "are") + (utf8 ? " no UTF-8" : " no UTF-16") + " kept as " +
           (invalid_ == 1 ? "it was" : "they were");
}

// The form from the first bytes: a byte-order mark (which goes out as it
// came, the scanner seeing the text begin after it), or UTF-16 told by a
// zero byte in one half of most units and in few of the other, or plainly
// binary when a NUL is among them, or else UTF-8.
bool TextMasker::startWithHead(std::string* out) {
    std::string head = std::move(head_);
    head_.clear();
    auto at = [&](size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0; };
    size_t mark = 0;
    form_ = Form::utf8;
    if (at(0) == 0xFF && at(1) == 0xFE) {
        form_ = Form::utf16le, mark = 2;
    } else if (at(0) == 0xFE && at(1) == 0xFF) {
        form_ = Form::utf16be, mark = 2;
    } else if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        mark = 3;
    } else {
        size_t units = std::min(head.size(), kHead) / 2, zeroLow = 0, zeroHigh = 0;
        for (size_t k = 0; k < units; ++k) {
            zeroLow += at(2 * k) == 0;
            zeroHigh += at(2 * k + 1) == 0;
        }
        if (units >= 2 && 2 * zeroHigh >= units && 8 * zeroLow < units)
            form_ = Form::utf16le;
        else if (units >= 2 && 2 * zeroLow >= units && 8 * zeroHigh < units)
            form_ = Form::utf16be;
        else if (head.find('\0') < kHead)
            return text_ = false;
    }
    mark_ = mark > 0;
    out->append(head, 0, mark);
    return feed(reinterpret_cast<const unsigned char*>(head.data()) + mark, head.size() - mark,
                out);
}

// Counts the bytes that are no UTF-8 (Unicode's table of well-formed
// sequences), a sequence cut by the read carried over to the next.
void TextMasker::countUtf8(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Eight bytes of ASCII at once.
        while (need_ == 0 && i + 8 <= n) {
            uint64_t v;
            std::memcpy(&v, bytes + i, 8);
            if ((v & 0x8080808080808080ull) != 0) break;
            i += 8;
        }
        if (i == n) break;
        const unsigned char c = bytes[i];
        if (need_ > 0) {
            if (c >= lowerBound_ && c <= upperBound_) {
                lowerBound_ = 0x80, upperBound_ = 0xBF;
                if (--need_ == 0)
                    seen_ = 0;
                else
                    ++seen_;
                continue;
            }
            invalid_ += seen_;  // cut short: its bytes stand alone, and c begins anew
            need_ = seen_ = 0;
            lowerBound_ = 0x80, upperBound_ = 0xBF;
        }
        if (c < 0x80) continue;
        seen_ = 1;
        if (c >= 0xC2 && c <= 0xDF) {
            need_ = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need_ = 2;
            if (c == 0xE0) lowerBound_ = 0xA0;
            if (c == 0xED) upperBound_ = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need_ = 3;
            if (c == 0xF0) lowerBound_ = 0x90;
            if (c == 0xF4) upperBound_ = 0x8F;
        } else {
            ++invalid_;
            seen_ = 0;
        }
    }
}

// A lone surrogate passes the scanner as its three bytes (no UTF-8, so a
// word's bound) and comes back out as the unit it was.
void TextMasker::lone(char16_t unit, std::string* utf8) {
    appendUtf8(unit, utf8);
    ++invalid_;
}

void TextMasker::utf16ToUtf8(const unsigned char* bytes, size_t n, std::string* utf8) {
    const bool little = form_ == Form::utf16le;
    size_t i = 0;
    auto unit = [&](unsigned char a, unsigned char b) {
        return static_cast<char16_t>(little ? (a | b << 8) : (a << 8 | b));
    };
    auto take = [&](char16_t u) {
        if (high_ != 0) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                appendUtf8(0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00),
                           utf8);
                high_ = 0;
                return;
            }
            lone(high_, utf8);
            high_ = 0;
        }
        if (u >= 0xD800 && u <= 0xDBFF)
            high_ = u;
        else if (u >= 0xDC00 && u <= 0xDFFF)
            lone(u, utf8);
        else
            appendUtf8(u, utf8);
    };
    if (!oddByte_.empty() && n > 0) {
        take(unit(static_cast<unsigned char>(oddByte_[0]), bytes[0]));
        oddByte_.clear();
        i = 1;
    }
    for (; i + 1 < n; i += 2) take(unit(bytes[i], bytes[i + 1]));
    if (i < n) oddByte_.assign(1, static_cast<char>(bytes[i]));
}

// The scanner's UTF-8 back into UTF-16, whole characters only.
void TextMasker::encode(std::string* out) {
    const std::string& utf8 = pendingUtf8_;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const bool little = form_ == Form::utf16le;
    auto put = [&](char16_t u) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out->push_back(little ? lo : hi);
        out->push_back(little ? hi : lo);
    };
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = p[i];
        size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + length > utf8.size()) break;  // the rest comes with the next output
        size_t got = 0;
        char32_t cp = mask::decode(p + i, length, &got);
        if (cp >= 0x10000) {
            put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
        i += got;
    }
    pendingUtf8_.erase(0, i);
}

}  // namespace mask
