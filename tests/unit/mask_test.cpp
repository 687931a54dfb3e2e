// The masking core: every kind of value in each of its forms, where a line
// begins, in its middle and at its end, cut by a read, and inside a longer
// word that stays; the same value with one stand-in everywhere; the map
// read back; the text forms of a file. Built for Windows and natively.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cwctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mask.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <clocale>
#endif

namespace {

// The platform's simple lower-case mapping, as the launcher folds.
char32_t fold(char32_t cp) {
#ifdef _WIN32
    if (cp > 0xFFFF) return cp;
    wchar_t unit = static_cast<wchar_t>(cp);
    CharLowerBuffW(&unit, 1);
    return unit;
#else
    static bool set = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    (void)set;
    return static_cast<char32_t>(std::towlower(static_cast<wint_t>(cp)));
#endif
}

const std::vector<mask::Literal> kKnown = {
    {mask::kComputer, "DESKTOP-7Q2", "desktop-7q2"},
    {mask::kComputer, "desktop-7q2", "desktop-7q2"},
    {mask::kDomain, "corp.example.net", ""},
    {mask::kUser, "alice", ""},
    {mask::kProfile, "C:\\Users\\alice", ""},
    {mask::kKeyword, "M\xc3\xbcller", ""},  // Müller
    {mask::kKeyword, "Project Kestrel", ""},
};

struct Masker {
    mask::StandIns map{fold};
    mask::Scanner scanner{kKnown, map, fold};
    // The text fed in pieces of `piece` bytes (0: at once).
    std::string run(const std::string& text, size_t piece = 0, bool ipv4 = true) {
        std::string out;
        scanner.begin(ipv4);
        if (piece == 0) piece = text.size() + 1;
        for (size_t at = 0; at < text.size(); at += piece)
            scanner.feed(std::string_view(text).substr(at, piece), &out);
        scanner.finish(&out);
        return out;
    }
};

// One value in one of its forms and what the first of its kind becomes.
struct Value {
    const char* name;
    std::string text, standIn;
};

const std::vector<Value> kValues = {
    {"netbios_name", "DESKTOP-7Q2", "host0"},
    {"dns_name_other_case", "Desktop-7q2", "host0"},
    {"dns_domain", "corp.example.net", "domain0.example"},
    {"user", "alice", "user0"},
    {"user_upper_case", "ALICE", "user0"},
    {"profile", "C:\\Users\\alice", "C:\\Users\\profile0"},
    {"profile_lower_case", "c:\\users\\Alice", "C:\\Users\\profile0"},
    {"sid", "S-1-5-21-3623811015-3361044348-30300820-1013", "S-1-5-21-1-2-3-1000"},
    {"ipv4", "10.20.30.40", "192.0.2.1"},
    {"ipv6_compressed", "fe80::1c2b:3a4d", "2001:db8::1"},
    {"ipv6_full", "2a00:1450:4001:0829:0000:0000:0000:200e", "2001:db8::1"},
    {"ipv6_ipv4_tail", "::ffff:10.1.2.3", "2001:db8::1"},
    {"mac_colons", "00:1A:2b:3C:4d:5E", "02:00:5d:00:00:01"},
    {"mac_dashes", "00-1A-2B-3C-4D-5E", "02-00-5d-00-00-01"},
    {"email", "Alice.Smith+sync@mail.example.org", "person0@example.com"},
    {"keyword_non_ascii_other_case", "M\xc3\x9cLLER", "keyword0"},  // MÜLLER
    {"keyword_with_a_space", "project kestrel", "keyword0"},
};

struct Place {
    const char* name;
    std::string before, after;
};
const std::vector<Place> kPlaces = {
    {"line_start", "", " connected\n"},
    {"middle", "peer=[", "] port 80\n"},
    {"line_end", "from ", "\n"},
    {"end_of_text", "last ", ""},
    {"before_a_full_stop", "seen ", ".\n"},
};

TEST(Mask, EachKindInEachPlaceBecomesItsStandIn) {
    for (const Value& v : kValues)
        for (const Place& p : kPlaces) {
            SCOPED_TRACE(std::string(v.name) + " at " + p.name);
            Masker m;
            EXPECT_EQ(m.run(p.before + v.text + p.after), p.before + v.standIn + p.after);
        }
}

// Cut by a read: the value lies past the scanner's window, and every piece
// size from 1 byte up puts a read boundary inside it somewhere.
TEST(Mask, AValueCutByAReadIsStillFound) {
    const std::string padding(3 * mask::Scanner::kWindow + 7, 'x');
    for (const Value& v : kValues) {
        SCOPED_TRACE(v.name);
        const std::string text = padding + " " + v.text + " tail\n";
        const std::string want = padding + " " + v.standIn + " tail\n";
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(7), size_t(13),
                             mask::Scanner::kWindow - 1, mask::Scanner::kWindow + 3}) {
            Masker m;
            ASSERT_EQ(m.run(text, piece), want) << "pieces of " << piece;
        }
    }
}

// Inside a longer word, or where the form is not complete, nothing changes.
TEST(Mask, InsideALongerWordOrInAnotherShapeNothingChanges) {
    const std::vector<std::string> untouched = {
        "alicexyz", "malice", "DESKTOP-7Q2X", "xcorp.example.net", "Project Kestrels",
        "M\xc3\xbcllerin",
        // Numbers that are not addresses, and addresses that stay.
        "1.2.3.4.5", "10.20.30.400", "a10.20.30.40", "127.0.0.1", "0.0.0.0", "::1",
        "::", "0:0:0:0:0:0:0:1", "12:34:56", "Bad::Add", "std::string", "00:1A:2B:3C:4D",
        "00:1A:2B:3C:4D:5E:6F", "00:1A-2B:3C:4D:5E", "S-1-5-18", "S-1-5-21-12", "bob@localhost",
        "@example.org", "version 7.3.0.12", "Version: 7.3.0.12", "ver=1.2.3.4", "v7.3.0.12",
        "FileVersion 7.3.0.12", "ProductVersion: 1.0.0.1", "build 7.3.0.12", "BUILD=7.3.0.12",
        "fileversion\t7.3.0.12", "Cafe::Face::Dead", "alice\xcc\x88",
        "\xc3\xa9"
        "alice"};
    for (const std::string& word : untouched) {
        SCOPED_TRACE(word);
        Masker m;
        EXPECT_EQ(m.run("a " + word + " b\n"), "a " + word + " b\n");
    }
}

TEST(Mask, DottedQuadsStayInTheVersionsReport) {
    Masker m;
    EXPECT_EQ(m.run("Brindel.dll 7.3.0.12\n", 0, false), "Brindel.dll 7.3.0.12\n");
    EXPECT_EQ(m.run("Brindel.dll 7.3.0.12\n"), "Brindel.dll 192.0.2.1\n");  // a log
}

// Two values of a kind get two stand-ins; a value met again, in another
// stream or another form, gets its first one.
TEST(Mask, TheSameValueGetsTheSameStandInEverywhere) {
    Masker m;
    EXPECT_EQ(m.run("10.0.0.1 10.0.0.2 10.0.0.1 alice@x.org bob@x.org\n"),
              "192.0.2.1 192.0.2.2 192.0.2.1 person0@example.com person1@example.com\n");
    EXPECT_EQ(m.run("ALICE@X.ORG 10.0.0.2 fe80::0:1 FE80::1 fe80:0:0:0:0:0:0:2\n"),
              "person0@example.com 192.0.2.2 2001:db8::1 2001:db8::1 2001:db8::2\n");
    EXPECT_EQ(m.run("host DESKTOP-7Q2.corp.example.net of alice in C:\\Users\\alice\\AppData\n"),
              "host host0.domain0.example of user0 in C:\\Users\\profile0\\AppData\n");
    EXPECT_EQ(m.scanner.masked("alice's C:\\\\Users\\\\alice\\\\x.log"),
              "user0's C:\\\\Users\\\\profile0\\\\x.log");  // a path as the system log escapes it
    const mask::Counts& c = m.scanner.counts();
    EXPECT_EQ(c[mask::kIpv4], 4u);
    EXPECT_EQ(c[mask::kEmail], 3u);
    EXPECT_EQ(c[mask::kIpv6], 3u);
    EXPECT_EQ(c[mask::kUser], 2u);
    EXPECT_EQ(c[mask::kProfile], 2u);
}

// The map read back gives the same stand-ins, and new values go on from
// the last number of their kind.
TEST(Mask, TheMapReadBackGivesTheSameStandIns) {
    Masker first;
    const std::string text = "alice 10.0.0.9 Desktop-7Q2 x\ty@tab.example.org M\xc3\xbcller\n";
    const std::string masked = first.run(text);
    mask::StandIns again(fold);
    ASSERT_TRUE(again.load(first.map.text())) << first.map.text();
    EXPECT_EQ(again.size(), first.map.size());
    EXPECT_EQ(again.text(), first.map.text());
    mask::Scanner scanner(kKnown, again, fold);
    EXPECT_EQ(scanner.masked(text), masked);
    EXPECT_EQ(scanner.masked("10.0.0.10 DESKTOP-7q2"), "192.0.2.2 host0");

    mask::StandIns broken(fold);
    for (const std::string& bad : {std::string("ipv4\t192.0.2.1\n"), std::string("sun\ta\tb\tc\n"),
                                   std::string("ipv4\t192.0.2.1\t10.0.0.1\t10.0.0.1"),
                                   std::string("ipv4\t1\t2\t3\nipv4\t4\t2\t3\n")})
        EXPECT_FALSE(broken.load(bad)) << bad;
    EXPECT_EQ(broken.size(), 0u);
}

// ------------------------------------------------------------ text forms

struct Form {
    const char* name;
    std::string bytes;  // the file
    bool text;
    std::string masked;  // what it becomes, when text
};

std::string utf16(const std::u16string& text, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : text) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

const std::vector<Form> kForms = {
    {"utf8", "alice \xe2\x98\x83 10.0.0.1\n", true, "user0 \xe2\x98\x83 192.0.2.1\n"},
    {"utf8_with_its_mark",
     "\xEF\xBB\xBF"
     "alice\n",
     true,
     "\xEF\xBB\xBF"
     "user0\n"},
    {"empty", "", true, ""},
    {"one_byte", "a", true, "a"},
    {"utf16le", utf16(u"alice \U0001F600 M\u00dcLLER\r\n", true), true,
     utf16(u"user0 \U0001F600 keyword0\r\n", true)},
    {"utf16be", utf16(u"at 10.0.0.1 \u00e9", false), true, utf16(u"at 192.0.2.1 \u00e9", false)},
    // What is no UTF-8 or UTF-16 stays as it is and parts words.
    {"utf16_lone_surrogate", utf16(u"alice\xD800x alice", true), true,
     utf16(u"user0\xD800x user0", true)},
    {"utf16_odd_length", utf16(u"alice", true) + "x", true, utf16(u"user0", true) + "x"},
    {"latin1",
     "M\xfcller \xe9"
     "alice\n",
     true,
     "keyword0 \xe9"
     "user0\n"},
    {"overlong_utf8",
     "a\xC0\xAF"
     "alice\n",
     true,
     "a\xC0\xAF"
     "user0\n"},
    {"utf8_surrogate", "a\xED\xA0\x80\n", true, "a\xED\xA0\x80\n"},
    {"utf8_cut_at_the_end", "alice\xE2\x98", true, "user0\xE2\x98"},
    {"nul_after_the_head",
     "alice " + std::string(mask::TextMasker::kHead, 'x') + std::string("\0alice", 6), true,
     "user0 " + std::string(mask::TextMasker::kHead, 'x') + std::string("\0user0", 6)},
    {"utf16le_without_mark", std::string("a\0l\0i\0c\0e\0 \0", 12), true,
     std::string("u\0s\0e\0r\0000\0 \0", 12)},
    {"utf16be_without_mark", std::string("\0a\0l\0i\0c\0e", 10), true,
     std::string("\0u\0s\0e\0r\0000", 10)},
    // Plainly binary: a NUL among the first bytes, and no UTF-16.
    {"nul_byte", std::string("alice\0bob", 9), false, ""},
    {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false, ""},
};

TEST(Mask, TextFormsAreMaskedInTheirOwnFormAndOthersAreNoText) {
    for (const Form& f : kForms)
        for (size_t piece : {size_t(1), size_t(3), size_t(4096)}) {
            SCOPED_TRACE(std::string(f.name) + ", pieces of " + std::to_string(piece));
            Masker m;
            mask::TextMasker t(m.scanner, true);
            std::string out;
            bool ok = true;
            const auto* b = reinterpret_cast<const unsigned char*>(f.bytes.data());
            for (size_t at = 0; ok && at < f.bytes.size(); at += piece)
                ok = t.feed(b + at, std::min(piece, f.bytes.size() - at), &out);
            ok = ok && t.finish(&out);
            EXPECT_EQ(ok, f.text);
            EXPECT_EQ(t.text(), f.text);
            if (f.text) {
                EXPECT_EQ(out, f.masked);
            }
        }
}

}  // namespace

// ------------------------------------------------------------ the leak corpus

namespace corpus {

// A machine as a run records it: a user "jörg" on ORIONWS7 in
// corp.fabrikam.net, with one adapter.
mask::Identity orion() {
    mask::Identity id;
    id.computers = {"ORIONWS7", "OrionWS7", "OrionWS7.corp.fabrikam.net"};
    id.dnsDomain = "corp.fabrikam.net";
    id.netbiosDomain = "FABRIKAM";
    id.user = "j\xc3\xb6rg";
    id.sid = "S-1-5-21-1004336348-1177238915-682003330-1001";
    id.profiles = {"C:\\users\\j\xc3\xb6rg", "C:\\users\\JRG~1"};
    id.ipv4 = {"10.20.30.40"};
    id.ipv6 = {"fdab:cdef:abcd::beef"};
    id.macs = {"00-1A-2B-3C-4D-5E"};
    return id;
}

// One secret and the spellings it is planted in; `leaks` are what must
// not be left (besides the spelling itself), case ignored.
struct Secret {
    const char* family;
    std::vector<std::string> spellings;
};

const std::vector<Secret> kSecrets = {
    {"netbios_name", {"ORIONWS7", "orionws7", "OrionWS7$", "\\\\ORIONWS7\\share"}},
    {"dns_name", {"OrionWS7.corp.fabrikam.net", "orionws7.CORP.fabrikam.NET"}},
    {"domain",
     {"corp.fabrikam.net", "fabrikam.net", "DC=corp,DC=fabrikam,DC=net", "dc=fabrikam,dc=net",
      "FABRIKAM\\j\xc3\xb6rg", "fabrikam\\\\j\xc3\xb6rg"}},
    {"user", {"j\xc3\xb6rg", "J\xc3\x96RG", "jo\xcc\x88rg", "JO\xcc\x88RG"}},
    {"profile",
     {"C:\\users\\j\xc3\xb6rg\\AppData", "c:/Users/J\xc3\xb6rg/AppData",
      "C:\\\\users\\\\j\xc3\xb6rg\\\\AppData", "C:\\users\\JRG~1\\AppData"}},
    {"sid",
     {"S-1-5-21-1004336348-1177238915-682003330-1001",
      "s-1-5-21-1004336348-1177238915-682003330-1001",
      "HKEY_USERS\\S-1-5-21-1004336348-1177238915-682003330-1001_Classes"}},
    {"ipv4", {"10.20.30.40", "010.020.030.040", "ip-10-20-30-40.eu-west-1.compute.internal"}},
    {"ipv6",
     {"fdab:cdef:abcd::beef", "FDAB:CDEF:ABCD:0:0:0:0:BEEF", "fdab:cdef:abcd::beef%12",
      "[fdab:cdef:abcd::beef]:443"}},
    {"mac",
     {"00:1A:2B:3C:4D:5E", "00-1a-2b-3c-4d-5e", "001a.2b3c.4d5e", "001A2B3C4D5E",
      "0:1a:2b:3c:4d:5e"}},
    {"email", {"alice.smith@fabrikam.net", "mailto:Alice.Smith@fabrikam.net"}},
    {"keyword", {"Kestrel", "KESTREL_v2", "f(x)"}},
};

// Where a spelling is planted: the forms a log gives a value.
struct Place {
    const char* form;
    std::string before, after;
};
const std::vector<Place> kPlaces = {
    {"plain", "connected to ", " in 12 ms"},
    {"glued_after_a_colon", "peer:", " ok"},
    {"glued_after_an_equals_sign", "peer=", "&x=1"},
    {"underscore_joined", "backup_", "_old.zip"},
    {"dash_joined", "pre-", "-post"},
    {"typographic_quotes", "\xe2\x80\x9e", "\xe2\x80\x9c"},
    {"no_break_space", "\xc2\xa0", "\xc2\xa0ms"},
    {"em_dash", "\xe2\x80\x94", "\xe2\x80\x94"},
    {"full_width_colon", "\xe6\x8e\xa5\xe7\xb6\x9a\xe5\x85\x88\xef\xbc\x9a", "\xe3\x80\x82"},
    {"inside_cjk", "\xe6\x8e\xa5\xe7\xb6\x9a\xe5\x85\x88", "\xe3\x81\xab\xe5\xa4\xb1\xe6\x95\x97"},
    {"json_line_break", "\"msg\\n", "\\r\\n\""},
    {"after_an_invalid_byte", "x\xff", "\xfe"},
};

// Other spellings of a whole value: percent-encoded, JSON and XML escapes.
std::string percentAll(const std::string& v) {
    std::string out;
    char part[4];
    for (unsigned char c : v) {
        std::snprintf(part, sizeof part, "%%%02X", c);
        out += part;
    }
    return out;
}
std::string percentSome(const std::string& v) {  // as a URL's path: letters stay
    std::string out;
    char part[4];
    for (unsigned char c : v) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(part, sizeof part, "%%%02X", c);
            out += part;
        }
    }
    return out;
}
// Each character beyond ASCII and the first one as \uXXXX, or as &#N;.
std::string escapedFirst(const std::string& v, bool json) {
    std::string out;
    std::u32string cps;
    for (size_t i = 0; i < v.size();) {
        unsigned char c = v[i];
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (size_t k = 1; k < n; ++k) cp = cp << 6 | (v[i + k] & 0x3F);
        cps += cp;
        i += n;
    }
    char part[16];
    for (size_t i = 0; i < cps.size(); ++i) {
        if (i == 0 || cps[i] >= 0x80 || cps[i] == '\\') {
            std::snprintf(part, sizeof part, json ? "\\u%04x" : (i % 2 ? "&#%u;" : "&#x%X;"),
                          static_cast<unsigned>(cps[i]));
            out += part;
        } else {
            out += static_cast<char>(cps[i]);
        }
    }
    return out;
}

struct Spelling {
    const char* name;
    std::string (*of)(const std::string&);
};
const std::vector<Spelling> kSpellings = {
    {"as_is", [](const std::string& v) { return v; }},
    {"percent_every_byte", percentAll},
    {"percent_as_in_a_url", percentSome},
    {"json_escapes", [](const std::string& v) { return escapedFirst(v, true); }},
    {"xml_references", [](const std::string& v) { return escapedFirst(v, false); }},
};

// The encodings a log comes in; Latin-1 only for what it can hold.
enum class Encoding { utf8, utf8MarkCrlf, utf16le, utf16be, utf16leNoMark, latin1 };
const std::vector<std::pair<const char*, Encoding>> kEncodings = {
    {"utf8", Encoding::utf8},
    {"utf8_mark_crlf", Encoding::utf8MarkCrlf},
    {"utf16le", Encoding::utf16le},
    {"utf16be", Encoding::utf16be},
    {"utf16le_no_mark", Encoding::utf16leNoMark},
    {"latin1", Encoding::latin1},
};

std::u32string codePoints(const std::string& v) {
    std::u32string cps;
    for (size_t i = 0; i < v.size();) {
        unsigned char c = v[i];
        size_t n = c < 0x80 ? 1 : c < 0xC2 || c > 0xF4 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n == 0 || i + n > v.size()) {  // no UTF-8: kept as its byte
            cps += static_cast<char32_t>(0x110000 + c);
            ++i;
            continue;
        }
        char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (size_t k = 1; k < n; ++k) cp = cp << 6 | (v[i + k] & 0x3F);
        cps += cp;
        i += n;
    }
    return cps;
}

// The line in an encoding, or none when it cannot hold it.
std::optional<std::string> encoded(const std::string& line, Encoding e) {
    std::string out;
    const std::u32string cps = codePoints(line);
    auto unit = [&](char16_t u, bool little) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    };
    switch (e) {
    case Encoding::utf8: return "first line\n" + line + "\n";
    case Encoding::utf8MarkCrlf:
        return "\xEF\xBB\xBF"
               "first line\r\n" +
               line + "\r\n";
    case Encoding::latin1:
        out = "first line\n";
        for (char32_t cp : cps) {
            if (cp >= 0x110000) {
                out += static_cast<char>(cp - 0x110000);
            } else if (cp > 0xFF) {
                return std::nullopt;
            } else {
                out += static_cast<char>(cp);
            }
        }
        return out + "\n";
    default: {
        const bool little = e != Encoding::utf16be;
        if (e != Encoding::utf16leNoMark) unit(0xFEFF, little);
        for (char32_t cp : U"first line\r\n" + cps + U"\r\n") {
            if (cp >= 0x110000) return std::nullopt;  // no bytes of UTF-8 in UTF-16
            if (cp >= 0x10000) {
                unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)), little);
                unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)), little);
            } else {
                unit(static_cast<char16_t>(cp), little);
            }
        }
        return out;
    }
    }
}

// The masked bytes back as UTF-8 text to search, whatever the encoding.
std::string decoded(const std::string& bytes, Encoding e) {
    if (e == Encoding::utf8 || e == Encoding::utf8MarkCrlf) return bytes;
    std::string out;
    auto put = [&](char32_t cp) {
        std::u32string one(1, cp);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    if (e == Encoding::latin1) {
        for (unsigned char c : bytes) put(c);
        return out;
    }
    const bool little = e != Encoding::utf16be;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        char16_t u = little ? (a | b << 8) : (a << 8 | b);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            auto c = static_cast<unsigned char>(bytes[i + 2]),
                 d = static_cast<unsigned char>(bytes[i + 3]);
            char16_t v = little ? (c | d << 8) : (c << 8 | d);
            put(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
            i += 2;
        } else {
            put(u);
        }
    }
    return out;
}

// Case and the two forms of "ö" ignored, as a reader's eye would.
std::string plainFolded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < text.size() &&
                   (text[i + 1] == '\xb6' || text[i + 1] == '\x96')) {  // ö, Ö
            out += "o\xcc\x88";
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// What must not be left of a spelling after masking: the spelling itself
// and the secret's plain text inside it (case ignored).
std::vector<std::string> leaksOf(const std::string& planted) {
    std::vector<std::string> words = {"orionws7",
                                      "fabrikam",
                                      "j"
                                      "o\xcc\x88"
                                      "rg",
                                      "jrg~1",
                                      "1004336348",
                                      "10.20.30.40",
                                      "10-20-30-40",
                                      "020.030",
                                      "fdab",
                                      "beef",
                                      "1a:2b",
                                      "1a-2b",
                                      "2b3c",
                                      "1a2b",
                                      "alice",
                                      "kestrel",
                                      "(x)"};
    std::vector<std::string> found;
    const std::string folded = plainFolded(planted);
    for (const std::string& w : words)
        if (folded.find(w) != std::string::npos) found.push_back(w);
    found.push_back(folded);
    return found;
}

struct Masked {
    std::string line, out;
    std::vector<std::string> leaks;
};

// Every secret in every spelling, place and encoding, masked with the
// literals of `id` and the keywords, on one map.
std::vector<std::string> leaksWith(const mask::Identity& id, size_t* rows, mask::StandIns* map) {
    std::vector<mask::Literal> literals = mask::literalsOf(id, fold);
    literals.push_back({mask::kKeyword, "Kestrel", ""});
    literals.push_back({mask::kKeyword, "(x)", ""});
    mask::Scanner scanner(literals, *map, fold);
    std::vector<std::string> leaks;
    for (const Secret& s : kSecrets)
        for (const std::string& value : s.spellings)
            for (const Spelling& sp : kSpellings)
                for (const Place& p : kPlaces)
                    for (const auto& [encodingName, e] : kEncodings) {
                        const std::string planted = sp.of(value);
                        auto bytes = encoded(p.before + planted + p.after, e);
                        if (!bytes) continue;
                        ++*rows;
                        mask::TextMasker t(scanner, true);
                        std::string out;
                        const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
                        const bool text = t.feed(b, bytes->size(), &out) && t.finish(&out);
                        const std::string seen = plainFolded(decoded(out, e));
                        for (const std::string& leak : leaksOf(planted))
                            if (!text || seen.find(leak) != std::string::npos) {
                                leaks.push_back(std::string(s.family) + " " + value + " " +
                                                sp.name + " " + p.form + " " + encodingName + ": " +
                                                (text ? leak : "left out"));
                                break;
                            }
                    }
    return leaks;
}

// The table's count and every leak named; zero leaks is the promise.
TEST(MaskCorpus, NoPlantedFormOfTheMachinesNamesIsLeft) {
    mask::StandIns map(fold);
    size_t rows = 0;
    std::vector<std::string> leaks = leaksWith(orion(), &rows, &map);
    EXPECT_GT(rows, 3000u);
    std::string named;
    for (size_t k = 0; k < leaks.size() && k < 200; ++k) named += leaks[k] + "\n";
    EXPECT_EQ(leaks.size(), 0u) << "of " << rows << " rows:\n" << named;
}

// One value, one stand-in: every form of the table leaves one line in the
// map per value (the computer's three names one; the domain, its parent
// and the NetBIOS domain three; a MAC's five spellings one). The e-mail
// address has four: a '_' or '-' joined before it is a part of an address
// ("backup_alice.smith@...", "pre-alice.smith@..."), and its first letter
// escaped leaves "lice.smith@..." (only known values are read through
// escapes); none of them leaks a name.
TEST(MaskCorpus, EachValueHasOneStandInWhateverItsForm) {
    mask::StandIns map(fold);
    size_t rows = 0;
    leaksWith(orion(), &rows, &map);
    std::map<std::string, int> perKind;
    std::string text = map.text();
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        std::string line = text.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line[0] != '#') ++perKind[line.substr(0, line.find('\t'))];
    }
    const std::map<std::string, int> want = {
        {"computer", 1}, {"domain", 3}, {"user", 1}, {"profile", 1}, {"sid", 1},
        {"ipv4", 1},     {"ipv6", 1},   {"mac", 1},  {"email", 4},   {"keyword", 2}};
    EXPECT_EQ(perKind, want) << text;
}

// Nothing that names no one is touched: versions, times, GUIDs, hashes,
// the time-zone report, well-known SIDs, loopback.
TEST(MaskCorpus, NoFalsePositives) {
    const std::vector<std::string> clean = {
        "FileVersion 7.3.0.12",
        "ProductVersion: 1.0.0.1",
        "build 7.3.0.12",
        "Version=10.0.19045.3803",
        "ver 2.1.0.4",
        "v7.3.0.12",
        "2027-01-03T22:13:02.123Z 22:13:02 12:34:56.789",
        "{6B29FC40-CA47-1067-B31D-00DD010662DA} 6b29fc40-ca47-1067-b31d-00dd010662da",
        "sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "md5 d41d8cd98f00b204e9800998ecf8427e",
        "DST unknown",
        "zones {bias = -60; daylightBias = -60; daylightDate = \"3-5-0 02:00:00\"; "
        "name = \"W. Europe Standard Time\"}",
        "S-1-5-18 S-1-5-19 S-1-5-20 S-1-5-32-544 S-1-1-0 S-1-5-11",
        "127.0.0.1 ::1 0.0.0.0 ::",
        "std::string Bad::Add Cafe::Face::Dead ns::a::b",
        "1.2.3.4.5 10.20.30.400 a10.20.30.40",
        "2024.0101.1200 12:34:56 00:1A:2B:3C:4D",
        "f(y) Kestrels orionws7x xorionws7 j\xc3\xb6rgen fabrikamnet",
    };
    mask::StandIns map(fold);
    std::vector<mask::Literal> literals = mask::literalsOf(orion(), fold);
    literals.push_back({mask::kKeyword, "Kestrel", ""});
    literals.push_back({mask::kKeyword, "(x)", ""});
    mask::Scanner scanner(literals, map, fold);
    for (const std::string& line : clean) EXPECT_EQ(scanner.masked(line), line);
    EXPECT_EQ(map.size(), 0u) << map.text();
}

}  // namespace corpus
