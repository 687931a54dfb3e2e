// The masking core: the map of stand-ins, the scanner over a UTF-8 stream
// and the text forms of a file. See mask.h.
#include "mask.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mask {

namespace {

// The longest look back is afterVersionWord's: two separators, eight letters and the byte before
// them, 11 bytes in all, so 16 are enough.
constexpr size_t kLookback = 16;  // bytes kept before the scan point: "version 7.3.0.12"
// The 24 bytes left over let the tests for the end of a value look past the longest one while it
// is still inside the window.
constexpr size_t kMaxValue = Scanner::kWindow - 24;  // the longest value found

// Both tables are indexed by Kind and must keep its order. These tokens are written into the map's
// text and load() compares against them, so a map written before a token was changed would no
// longer load.
const char* const kTokens[kKinds] = {"computer", "domain", "user", "profile", "sid",
                                     "ipv4",     "ipv6",   "mac",  "email",   "keyword"};
const char* const kNames[kKinds] = {
    "computer name", "DNS domain",   "user name",   "profile path",   "account SID",
    "IPv4 address",  "IPv6 address", "MAC address", "e-mail address", "keyword"};

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 turns an upper-case letter into its lower-case one. The neighbours stay outside
// the range: '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
bool isAlpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool isAlnum(unsigned char c) { return isDigit(c) || isAlpha(c); }
bool isHex(unsigned char c) { return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Letters, digits, '_' and every byte of a character beyond ASCII.
bool isWord(unsigned char c) { return isAlnum(c) || c == '_' || c >= 0x80; }
// Meaningful only for a character isHex accepts: 'B' becomes 98, and 98 - 97 + 10 gives 11.
unsigned hexValue(unsigned char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// One code point of UTF-8 at p (n bytes there); a byte that starts no
// valid sequence counts as itself.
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
    case kSid: return std::string(value);
    case kIpv4: return std::string(value);
    case kIpv6: {
        uint16_t g[8] = {};
        return parseIpv6(value, g) ? canonicalIpv6(g) : foldText(value, fold);
    }
    case kMac: {
        std::string out = foldText(value, fold);
        for (char& c : out)
            if (c == '-') c = ':';
        return out;
    }
    default: return foldText(value, fold);
    }
}

// ------------------------------------------------------------ the map

bool StandIns::load(std::string_view text) {
    // The lines go into a map of its own that replaces this one only after the last line was
    // accepted, so a failure leaves the present entries untouched.
    StandIns read(fold_);
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos) return false;  // cut short
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        // A carriage return that belongs to a value is written as an escape, so one found here is
        // part of the line ending.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        std::string_view fields[4];
        for (int f = 0; f < 4; ++f) {
            // The first three fields end at a tab; the fourth takes the rest of the line.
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
        // The index stored is the place the entry takes in order_ just below. A second line with
        // the same kind and key makes the whole map invalid.
        if (!read.byKey_.emplace(std::make_pair(kind, key), read.order_.size()).second)
            return false;
        read.order_.push_back({kind, standIn, original});
        // Numbering goes on after what was read: with two computer lines loaded, the next new
        // computer becomes host2.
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

const std::string& StandIns::standIn(int kind, std::string_view original, std::string_view key) {
    std::string k = key.empty() ? keyOf(kind, original, fold_) : std::string(key);
    auto found = byKey_.find({kind, k});
    if (found != byKey_.end()) return order_[found->second].standIn;
    // The index must be taken before the entry is appended, since it is the place the entry is
    // about to take.
    byKey_.emplace(std::make_pair(kind, std::move(k)), order_.size());
    order_.push_back({kind, makeStandIn(kind, made_[kind]++), std::string(original)});
    return order_.back().standIn;
}

// ------------------------------------------------------------ the scanner

Scanner::Scanner(const std::vector<Literal>& literals, StandIns& map, Fold fold)
    : map_(map), fold_(fold) {
    for (const Literal& l : literals) {
        // An empty literal has nothing to find, and one above kMaxValue might not fit into the
        // bytes held back.
        if (l.text.empty() || l.text.size() > kMaxValue) continue;
        literals_.push_back(l);
        auto first = static_cast<unsigned char>(l.text[0]);
        if (first < 0x80) {
            starts_[first] = true;
            // Flipping bit 0x20 gives the same letter in the other case, so matchAt also tries the
            // literal there.
            if (isAlpha(first)) starts_[first ^ 0x20] = true;
        } else {
            // A character beyond ASCII may fold to one of another first byte.
            for (int b = 0xC2; b < 0x100; ++b) starts_[b] = true;
        }
    }
    // Longest first: the profile path before the user name in it.
    std::stable_sort(literals_.begin(), literals_.end(), [](const Literal& a, const Literal& b) {
        // Literals of equal length keep the order they were given in, and matchAt lets the earlier
        // one win.
        return a.text.size() > b.text.size();
    });
    begin();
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

void Scanner::process(bool last, std::string* out) {
    const size_t size = buffer_.size();
    // Values may begin before limit but are read up to size, so one cut by the end of a read waits
    // for the rest. After begin and a feed of 1500 bytes, size is 1501 and scanning stops at 477,
    // or a little later if a value runs across that point.
    const size_t limit = last ? size : (size > kWindow ? size - kWindow : 0);
    const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
    size_t i = done_, from = done_;
    std::string key;
    while (i < limit) {
        unsigned char c = b[i];
        // A value begins only where a word does.
        if (!(isAlnum(c) || c == ':' || starts_[c])) {
            ++i;
            continue;
        }
        if (isWord(b[i - 1])) {  // the rest of the word
            // The scan point comes here after a word's first character matched nothing. The skip
            // may stop at limit in mid-word; the next call still sees the byte before it and goes
            // on skipping.
            while (++i < limit && isWord(b[i])) {}
            continue;
        }
        int kind = -1;
        size_t n = matchAt(i, size, &kind, &key);
        if (n == 0) {
            ++i;
            continue;
        }
        out->append(buffer_, from, i - from);
        std::string original = buffer_.substr(i, n);
        const std::string& standIn = map_.standIn(kind, original, key);
        if (kind == kMac && original[2] == '-') {
            std::string dashed = standIn;
            for (char& ch : dashed)
                if (ch == ':') ch = '-';
            *out += dashed;
        } else {
            *out += standIn;
        }
        ++counts_[kind];
        i += n;
        from = i;
    }
    out->append(buffer_, from, i - from);
    done_ = i;
    // Erasing moves all the bytes behind, so it waits until more than 64 KiB have been given out.
    // The look-back bytes stay in front of the new scan point.
    if (done_ > (64u << 10)) {
        buffer_.erase(0, done_ - kLookback);
        done_ = kLookback;
    }
    // The buffer may have shifted, and a position equal to the old end would hide an '@' that
    // arrives with the next feed.
    nextAt_ = 0;  // found again in the next bytes
}

size_t Scanner::literalAt(size_t i, size_t end, const Literal& l) const {
    const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
    const auto* t = reinterpret_cast<const unsigned char*>(l.text.data());
    // The two positions advance separately because a character and its other case can differ in
    // length in UTF-8. The length returned is therefore that of the text in the buffer, not of the
    // literal.
    size_t j = i, k = 0;
    while (k < l.text.size()) {
        if (j >= end) return 0;
        size_t a = 0, e = 0;
        char32_t x = decode(b + j, end - j, &a), y = decode(t + k, l.text.size() - k, &e);
        if (x != y && folded(x, fold_) != folded(y, fold_)) return 0;
        j += a;
        k += e;
    }
    // The value must end where a word ends: the literal "ann" is not found in "anna".
    if (j < end && isWord(b[j])) return 0;
    return j - i;
}

namespace {

// The scanned bytes, 0 past their end: a value's last test looks one byte on.
struct Bytes {
    const unsigned char* b;
    size_t end;
    // A 0 is no digit, hex digit or word character, so the end of the bytes also ends a value.
    unsigned char operator()(size_t j) const { return j < end ? b[j] : 0; }
};

// Whether the word just before i names a version ("version 7.3.0.12",
// "Ver: 1.2.3.4"): its number is no address.
bool afterVersionWord(const unsigned char* b, size_t i) {
    size_t p = i;
    for (int s = 0; s < 2 && p > 0 && (b[p - 1] == ' ' || b[p - 1] == ':' || b[p - 1] == '='); ++s)
        --p;
    std::string word;
    // Eight letters are one more than "version" has, so "conversion" is gathered as "nversion" and
    // does not match. The last test also turns down "my_version".
    while (p > 0 && isAlpha(b[p - 1]) && word.size() < 8)
        word.insert(word.begin(), static_cast<char>(b[--p] | 0x20));
    return (word == "v" || word == "ver" || word == "version") && (p == 0 || !isWord(b[p - 1]));
}

// IPv4: four numbers of 0 to 255, not a part of a longer dotted chain. Its
// length, or 0.
size_t ipv4At(const Bytes& at, size_t i) {
    // A dot before the number means a longer chain: in 1.2.3.4.5 the start at 1 fails on the ".5"
    // behind it, and the start at 2 fails here.
    if (!isDigit(at(i)) || at.b[i - 1] == '.') return 0;
    size_t j = i;
    bool ok = true;
    unsigned octets[4] = {};
    for (int part = 0; ok && part < 4; ++part) {
        size_t d = j;
        while (isDigit(at(d)) && d - j < 4) octets[part] = octets[part] * 10 + (at(d++) - '0');
        // Up to four digits are read above so that a number of four is refused as a whole.
        ok = d > j && d - j <= 3 && octets[part] <= 255;
        j = d;
        if (ok && part < 3) ok = at(j++) == '.';
    }
    // A dot with no digit after it ends a sentence, so "10.0.0.1." still gives the first eight
    // bytes.
    ok = ok && !isWord(at(j)) && !(at(j) == '.' && isDigit(at(j + 1)));
    // Loopback and "any" stay.
    if (!ok || octets[0] == 127 || (octets[0] | octets[1] | octets[2] | octets[3]) == 0) return 0;
    return afterVersionWord(at.b, i) ? 0 : j - i;
}

// IPv6: hex groups and colons, at most one "::", perhaps an IPv4 tail;
// with a decimal digit in it, so "Bad::Add" stays a name.
size_t ipv6At(const Bytes& at, size_t i) {
    const unsigned char c = at(i), prev = at.b[i - 1];
    if (!(isHex(c) || (c == ':' && at(i + 1) == ':')) || prev == ':' || prev == '.') return 0;
    size_t j = i, colons = 0;
    bool digit = false;
    // The longest written form, six full groups with colons and a dotted tail, has 30 + 15 = 45
    // characters. The bound also keeps a long run of hex digits from being read to its end.
    while (j - i <= 45 && (isHex(at(j)) || at(j) == ':' || at(j) == '.')) {
        colons += at(j) == ':';
        if (at(j) == ':' && !(isHex(at(j + 1)) || at(j + 1) == ':') && j > i && at(j - 1) != ':')
            break;  // "fe80::1: unreachable"
        digit = digit || isDigit(at(j));
        ++j;
    }
    while (j > i && at(j - 1) == '.') --j;  // the end of a sentence
    uint16_t g[8] = {};
    // The cheap tests come first. A time such as 12:30:45 has colons and digits enough but just
    // three groups, so parseIpv6 turns it down.
    if (colons < 2 || !digit || isWord(at(j)) || (at(j) == '.' && isDigit(at(j + 1))) ||
        !parseIpv6(std::string_view(reinterpret_cast<const char*>(at.b) + i, j - i), g))
        return 0;
    bool zero = true;
    for (int k = 0; k < 7; ++k) zero = zero && g[k] == 0;
    return zero && (g[7] == 0 || g[7] == 1) ? 0 : j - i;  // "::" and loopback stay
}

// MAC: six pairs of hex digits, all with ':' or all with '-'.
size_t macAt(const Bytes& at, size_t i) {
    if (!isHex(at(i)) || at.b[i - 1] == ':' || at.b[i - 1] == '-') return 0;
    unsigned char sep = at(i + 2);
    bool ok = (sep == ':' || sep == '-');
    // Pair g begins at i + 3 * g and the last has no separator after it, which makes 17 bytes. A
    // seventh pair behind them means a longer chain, and then nothing matches.
    for (int g = 0; ok && g < 6; ++g)
        ok = isHex(at(i + 3 * g)) && isHex(at(i + 3 * g + 1)) &&
             (g == 5 || at(i + 3 * g + 2) == sep);
    unsigned char after = at(i + 17);
    return ok && !isWord(after) && !(after == sep && isHex(at(i + 18))) ? 17 : 0;
}

// An account's SID: S-1-5-21- and three to five numbers.
size_t sidAt(const Bytes& at, size_t i) {
    static const char kHead[] = "S-1-5-21-";
    constexpr size_t kHeadSize = sizeof kHead - 1;
    // memcmp reads the buffer directly and not through Bytes, so the length has to be checked
    // first.
    if (at.end - i < kHeadSize || std::memcmp(at.b + i, kHead, kHeadSize) != 0) return 0;
    size_t j = i + kHeadSize;
    int groups = 0;
    bool ok = true;
    while (ok) {
        size_t d = j;
        while (isDigit(at(d)) && d - j < 11) ++d;
        ok = d > j && d - j <= 10 && ++groups <= 5;
        j = d;
        // The dash is taken only when another number follows, so one that belongs to the sentence
        // stays out. A sixth number makes ok false and the whole value is refused.
        if (!ok || at(j) != '-' || !isDigit(at(j + 1))) break;
        ++j;
    }
    return ok && groups >= 3 && !isWord(at(j)) ? j - i : 0;
}

// E-mail: local@label.label..., the last label of letters; `atSign` is
// where the next '@' is.
size_t emailAt(const Bytes& at, size_t i, size_t atSign) {
    // With the next '@' more than 64 bytes away the local part would be too long, so most words
    // are dismissed without being read again.
    if (!isAlnum(at(i)) || atSign - i > 64) return 0;
    size_t j = i;
    while (j - i < 64 && (isAlnum(at(j)) || at(j) == '.' || at(j) == '_' || at(j) == '%' ||
                          at(j) == '+' || at(j) == '-'))
        ++j;
    if (at(j) != '@') return 0;
    size_t d = j + 1, labels = 0;
    bool lettersOnly = false;
    while (d - j < 254) {
        size_t s = d;
        while (isAlnum(at(d)) || at(d) == '-') ++d;
        if (d == s || d - s > 63) break;
        ++labels;
        // Set anew for each label, so after the loop it tells about the last one: two or more
        // characters, all letters.
        lettersOnly = d - s >= 2;
        for (size_t k = s; k < d; ++k) lettersOnly = lettersOnly && isAlpha(at(k));
        // The dot is taken only when a label follows, which leaves the full stop of a sentence
        // outside the address.
        if (at(d) == '.' && isAlnum(at(d + 1)))
            ++d;
        else
            break;
    }
    return labels >= 2 && lettersOnly && !isWord(at(d)) && at(d) != '-' ? d - i : 0;
}

}  // namespace

// The longest value that begins at i, at most kMaxValue bytes: its length
// and kind, or 0.
size_t Scanner::matchAt(size_t i, size_t end, int* kind, std::string* key) const {
    const Bytes at{reinterpret_cast<const unsigned char*>(buffer_.data()), end};
    size_t best = 0;
    auto take = [&](size_t n, int k, const std::string& shared = {}) {
        if (n > best && n <= kMaxValue) {
            best = n;
            *kind = k;
            *key = shared;
        }
    };
    if (starts_[at(i)])
        for (const Literal& l : literals_)
            if (l.text.size() > best) take(literalAt(i, end, l), l.kind, l.key);
    if (ipv4_) take(ipv4At(at, i), kIpv4);
    take(ipv6At(at, i), kIpv6);
    take(macAt(at, i), kMac);
    take(sidAt(at, i), kSid);
    // The scan point only moves forward within one process() call, so the position found holds
    // until the scan point has passed it. Without this each word would search the rest of the
    // buffer again.
    if (i > nextAt_) {  // where the next '@' is, found once for many words
        const void* found = std::memchr(at.b + i, '@', end - i);
        nextAt_ =
            found ? static_cast<size_t>(static_cast<const unsigned char*>(found) - at.b) : end;
    }
    take(emailAt(at, i, nextAt_), kEmail);
    return best;
}

// ------------------------------------------------------------ text forms

TextMasker::TextMasker(Scanner& scanner, bool ipv4) : scanner_(scanner) { scanner_.begin(ipv4); }

bool TextMasker::feed(const unsigned char* bytes, size_t n, std::string* out) {
    if (!text_) return false;
    if (form_ == Form::unknown) {
        head_.append(reinterpret_cast<const char*>(bytes), n);
        // The longest byte-order mark has three bytes; finish() deals with a file shorter than
        // that.
        if (head_.size() < 3) return true;
        return startWithHead(out);
    }
    scratch_.clear();
    // The bytes are checked before the scanner gets them, so a read that proves to be no text adds
    // nothing to the output. The false stays in text_ and ends later calls at once.
    if (!decode(bytes, n, &scratch_)) return text_ = false;
    if (form_ == Form::utf8) {
        // A character cut by the end of the read can be passed on as it is, since the scanner's
        // buffer joins it to the next bytes.
        scanner_.feed(std::string_view(reinterpret_cast<const char*>(bytes), n), out);
    } else {
        scanner_.feed(scratch_, &pendingUtf8_);
        encode(pendingUtf8_, out);
    }
    return true;
}

bool TextMasker::finish(std::string* out) {
    if (!text_) return false;
    if (form_ == Form::unknown && !startWithHead(out)) return false;
    // A character still incomplete at the end makes the file no text, and what the scanner holds
    // back is then not given out.
    if (need_ != 0 || !oddByte_.empty() || high_ != 0) return text_ = false;
    if (form_ == Form::utf8) {
        scanner_.finish(out);
    } else {
        scanner_.finish(&pendingUtf8_);
        encode(pendingUtf8_, out);
    }
    return true;
}

// The form from the first bytes; a byte-order mark goes out as it came,
// and the scanner sees the text begin after it.
bool TextMasker::startWithHead(std::string* out) {
    // head_ is emptied and form_ set before feed() is called again; with the form still unknown,
    // feed() would come straight back here.
    std::string head = std::move(head_);
    auto at = [&](size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0; };
    size_t mark = 0;
    form_ = Form::utf8;
    if (at(0) == 0xFF && at(1) == 0xFE)
        form_ = Form::utf16le, mark = 2;
    else if (at(0) == 0xFE && at(1) == 0xFF)
        form_ = Form::utf16be, mark = 2;
    else if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        mark = 3;
    out->append(head, 0, mark);
    return feed(reinterpret_cast<const unsigned char*>(head.data()) + mark, head.size() - mark,
                out);
}

// Checks UTF-8 (Unicode's table of well-formed sequences), or turns UTF-16
// into UTF-8, carrying a sequence cut by the read over to the next.
bool TextMasker::decode(const unsigned char* bytes, size_t n, std::string* utf8) {
    return form_ == Form::utf8 ? checkUtf8(bytes, n) : utf16ToUtf8(bytes, n, utf8);
}

bool TextMasker::checkUtf8(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Eight bytes of ASCII without a NUL at once.
        while (need_ == 0 && i + 8 <= n) {
            uint64_t v;
            std::memcpy(&v, bytes + i, 8);
            const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            // The high bit of a byte is set here when it is beyond ASCII or when it is 0: 0 - 1
            // gives 0xFF, and so does ~0. For 0x41, 0x40 & 0xBE is 0. Such a block is left to the
            // byte-by-byte code below.
            if (((v | ((v - ones) & ~v)) & highs) != 0) break;
            i += 8;
        }
        if (i == n) break;
        unsigned char c = bytes[i];
        if (need_ > 0) {
            if (c < lowerBound_ || c > upperBound_) return false;
            // The narrowed bounds apply to the second byte of a sequence alone; later ones may be
            // anything from 0x80 to 0xBF.
            lowerBound_ = 0x80, upperBound_ = 0xBF;
            --need_;
            continue;
        }
        if (c < 0x80) {
            if (c == 0) return false;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            need_ = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need_ = 2;
            // Below E0 A0 the character would fit into two bytes, and above ED 9F the surrogates
            // begin. In the same way F0 needs 0x90 to reach U+10000, and F4 may not go past 0x8F,
            // which ends at U+10FFFF.
            if (c == 0xE0) lowerBound_ = 0xA0;
            if (c == 0xED) upperBound_ = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need_ = 3;
            if (c == 0xF0) lowerBound_ = 0x90;
            if (c == 0xF4) upperBound_ = 0x8F;
        } else {
            return false;
        }
    }
    return true;
}

bool TextMasker::utf16ToUtf8(const unsigned char* bytes, size_t n, std::string* utf8) {
    const bool little = form_ == Form::utf16le;
    size_t i = 0;
    auto unit = [&](unsigned char a, unsigned char b) {
        return static_cast<char16_t>(little ? (a | b << 8) : (a << 8 | b));
    };
    auto take = [&](char16_t u) {
        if (high_ != 0) {
            if (u < 0xDC00 || u > 0xDFFF) return false;
            // For D83D DE00 this adds 0x10000, 0x3D << 10 = 0xF400 and 0x200, which makes U+1F600.
            // The high half waits in high_, so the pair may be split between two reads.
            appendUtf8(0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00),
                       utf8);
            high_ = 0;
            return true;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            high_ = u;
            return true;
        }
        if ((u >= 0xDC00 && u <= 0xDFFF) || u == 0) return false;
        appendUtf8(u, utf8);
        return true;
    };
    // The byte left over by the last read is the first half of this read's first unit. An empty
    // read must leave it where it is.
    if (!oddByte_.empty() && n > 0) {
        if (!take(unit(static_cast<unsigned char>(oddByte_[0]), bytes[0]))) return false;
        oddByte_.clear();
        i = 1;
    }
    for (; i + 1 < n; i += 2)
        if (!take(unit(bytes[i], bytes[i + 1]))) return false;
    if (i < n) oddByte_.assign(1, static_cast<char>(bytes[i]));
    return true;
}

// The scanner's UTF-8 back into UTF-16, whole characters only.
void TextMasker::encode(const std::string& utf8, std::string* out) {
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
        // The scanner stops at a byte limit, which may fall inside a character, so its output can
        // end with a part of one.
        if (i + length > utf8.size()) break;  // the rest comes with the next output
        size_t got = 0;
        // The namespace has to be named because the member function decode would be found first.
        char32_t cp = mask::decode(p + i, length, &got);
        if (cp >= 0x10000) {
            put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
        i += got;
    }
    // utf8 is pendingUtf8_ itself in the calls from feed() and finish(), so the erase comes after
    // the last use of p and leaves just the unfinished character.
    pendingUtf8_.erase(0, i);
}

}  // namespace mask
