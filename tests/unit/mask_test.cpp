// The masking core: every kind of value in each of its forms, where a line
// begins, in its middle and at its end, cut by a read, and inside a longer
// word that stays; the same value with one stand-in everywhere; the map
// read back; the text forms of a file. Built for Windows and natively.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mask.h"
#include "mask_corpus.h"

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

// Values met in other forms than their first: one stand-in by value (a
// SID in any case, an IPv4 address by number, a MAC in any of its forms,
// an IPv6 address expanded or not), each given the form it replaces.
TEST(Mask, AValueInAnotherFormGetsItsFirstStandIn) {
    Masker m;
    EXPECT_EQ(m.run("S-1-5-21-11-22-33-1001 s-1-5-21-11-22-33-1001 010.001.002.003 10.1.2.3 "
                    "aa:bb:cc:dd:ee:f0 AA-BB-CC-DD-EE-F0 aabb.ccdd.eef0 a:b:c:d:e:f0 "
                    "0a:0b:0c:0d:0e:f0 fdab:cdef:abcd::beef FDAB:CDEF:ABCD:0:0:0:0:BEEF\n"),
              "S-1-5-21-1-2-3-1000 S-1-5-21-1-2-3-1000 192.0.2.1 192.0.2.1 "
              "02:00:5d:00:00:01 02-00-5d-00-00-01 0200.5d00.0001 02:00:5d:00:00:02 "
              "02:00:5d:00:00:02 2001:db8::1 2001:db8::1\n");
    EXPECT_EQ(m.map.size(), 5u) << m.map.text();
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

// A computer's stand-in from the random source: "host" and its 40 bits
// as eight letters and digits, drawn again when another computer has
// them, kept by the map's text; a source that gives none is told.
const unsigned char* gRandom = nullptr;  // the bytes the source gives next
size_t gDraws = 0;
bool fromTable(unsigned char* out, size_t n) {
    if (!gRandom) return false;
    std::memcpy(out, gRandom + (gDraws++ % 2) * n, n);
    return true;
}

TEST(Mask, AComputersStandInIsDrawnFromTheRandomSource) {
    // Two computers whose first draw is the same 40 bits: the second draws again.
    static const unsigned char bytes[] = {0x00, 0x00, 0x00, 0x00, 0x21,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    gRandom = bytes;
    gDraws = 0;
    mask::StandIns map(fold, fromTable);
    EXPECT_EQ(map.standIn(mask::kComputer, "DESKTOP-7Q2"), "hostbbaaaaaa");
    gDraws = 0;
    EXPECT_EQ(map.standIn(mask::kComputer, "ORIONWS7"), "host99999999");
    EXPECT_EQ(gDraws, 2u);
    EXPECT_EQ(map.standIn(mask::kComputer, "desktop-7q2"), "hostbbaaaaaa");
    EXPECT_EQ(map.standIn(mask::kUser, "alice"), "user0");  // only the computer's is random
    EXPECT_TRUE(map.drawn());
    mask::StandIns again(fold, fromTable);
    ASSERT_TRUE(again.load(map.text())) << map.text();
    EXPECT_EQ(again.standIn(mask::kComputer, "OrionWS7"), "host99999999");
    static const unsigned char more[] = {1, 2, 3, 4, 5, 1, 2, 3, 4, 5};
    gRandom = more;
    EXPECT_EQ(again.standIn(mask::kComputer, "KESTRELPC"), "hostfabgabea");  // a new one, random

    gRandom = nullptr;
    mask::StandIns none(fold, fromTable);
    none.standIn(mask::kComputer, "DESKTOP-7Q2");
    EXPECT_FALSE(none.drawn());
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

// Every secret in every spelling, place and encoding, masked with the
// literals of `id` and the keywords, on one map.
std::vector<std::string> leaksWith(const mask::Identity& id, size_t* rows, mask::StandIns* map) {
    std::vector<mask::Literal> literals = mask::literalsOf(id, fold);
    literals.push_back({mask::kKeyword, "Kestrel", ""});
    literals.push_back({mask::kKeyword, "(x)", ""});
    mask::Scanner scanner(literals, *map, fold);
    std::vector<std::string> leaks;
    for (const Row& row : corpus::rows())
        for (const auto& [encodingName, e] : kEncodings) {
            auto bytes = encoded(row.line, e);
            if (!bytes) continue;
            ++*rows;
            mask::TextMasker t(scanner, true);
            std::string out;
            const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
            const bool text = t.feed(b, bytes->size(), &out) && t.finish(&out);
            const std::string leak = text ? leakIn(decoded(out, e), row.planted) : "left out";
            if (!leak.empty()) leaks.push_back(row.name + " " + encodingName + ": " + leak);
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
