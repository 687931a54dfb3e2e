// The leak corpus of the masking: a machine's identity, the secrets
// planted in it (each family in the spellings a log gives it), the places
// and the encodings they are planted in, and what must not be left of each
// after masking. Plain C++: the masking core's tests (Windows and native)
// and the end-to-end masking of a run's files share it.
#pragma once

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mask.h"

namespace corpus {

// A machine as a run records it: a user "jörg" on ORIONWS7 in
// corp.fabrikam.net, with one adapter.
inline mask::Identity orion() {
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

inline const std::vector<Secret> kSecrets = {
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
inline const std::vector<Place> kPlaces = {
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
inline std::string percentAll(const std::string& v) {
    std::string out;
    char part[4];
    for (unsigned char c : v) {
        std::snprintf(part, sizeof part, "%%%02X", c);
        out += part;
    }
    return out;
}
inline std::string percentSome(const std::string& v) {  // as a URL's path: letters stay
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
inline std::string escapedFirst(const std::string& v, bool json) {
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
inline const std::vector<Spelling> kSpellings = {
    {"as_is", [](const std::string& v) { return v; }},
    {"percent_every_byte", percentAll},
    {"percent_as_in_a_url", percentSome},
    {"json_escapes", [](const std::string& v) { return escapedFirst(v, true); }},
    {"xml_references", [](const std::string& v) { return escapedFirst(v, false); }},
};

// The encodings a log comes in; Latin-1 only for what it can hold.
enum class Encoding { utf8, utf8MarkCrlf, utf16le, utf16be, utf16leNoMark, utf16beNoMark, latin1 };
inline const std::vector<std::pair<const char*, Encoding>> kEncodings = {
    {"utf8", Encoding::utf8},
    {"utf8_mark_crlf", Encoding::utf8MarkCrlf},
    {"utf16le", Encoding::utf16le},
    {"utf16be", Encoding::utf16be},
    {"utf16le_no_mark", Encoding::utf16leNoMark},
    {"utf16be_no_mark", Encoding::utf16beNoMark},
    {"latin1", Encoding::latin1},
};

inline std::u32string codePoints(const std::string& v) {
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

// What begins a file in the encoding: its byte-order mark, if any.
inline std::string markOf(Encoding e) {
    switch (e) {
    case Encoding::utf8MarkCrlf: return "\xEF\xBB\xBF";
    case Encoding::utf16le: return "\xFF\xFE";
    case Encoding::utf16be: return "\xFE\xFF";
    default: return "";
    }
}

// A line and its line end in the encoding, or none when it cannot hold it.
inline std::optional<std::string> lineIn(const std::string& line, Encoding e) {
    std::string out;
    const std::u32string cps = codePoints(line);
    switch (e) {
    case Encoding::utf8: return line + "\n";
    case Encoding::utf8MarkCrlf: return line + "\r\n";
    case Encoding::latin1:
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
        const bool little = e != Encoding::utf16be && e != Encoding::utf16beNoMark;
        auto unit = [&](char16_t u) {
            char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
            out += little ? std::string{lo, hi} : std::string{hi, lo};
        };
        for (char32_t cp : cps + U"\r\n") {
            if (cp >= 0x110000) return std::nullopt;  // no bytes of UTF-8 in UTF-16
            if (cp >= 0x10000) {
                unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                unit(static_cast<char16_t>(cp));
            }
        }
        return out;
    }
    }
}

// A file of a first line and `line`, or none when the encoding cannot
// hold it.
inline std::optional<std::string> encoded(const std::string& line, Encoding e) {
    auto second = lineIn(line, e);
    if (!second) return std::nullopt;
    return markOf(e) + *lineIn("first line", e) + *second;
}

// The masked bytes back as UTF-8 text to search, whatever the encoding.
inline std::string decoded(const std::string& bytes, Encoding e) {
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
    const bool little = e != Encoding::utf16be && e != Encoding::utf16beNoMark;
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
inline std::string plainFolded(const std::string& text) {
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
inline const std::vector<std::string> kOrionWords = {"orionws7",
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
inline std::vector<std::string> leaksOf(const std::string& planted,
                                        const std::vector<std::string>& words = kOrionWords) {
    std::vector<std::string> found;
    const std::string folded = plainFolded(planted);
    for (const std::string& w : words)
        if (folded.find(w) != std::string::npos) found.push_back(w);
    found.push_back(folded);
    return found;
}

// One row of the table: its name, the spelling planted, the line it is
// planted in.
struct Row {
    std::string name, planted, line;
};
inline std::vector<Row> rows(const std::vector<Secret>& secrets = kSecrets) {
    std::vector<Row> out;
    for (const Secret& s : secrets)
        for (const std::string& value : s.spellings)
            for (const Spelling& sp : kSpellings)
                for (const Place& p : kPlaces) {
                    const std::string planted = sp.of(value);
                    out.push_back(
                        {std::string(s.family) + " " + value + " " + sp.name + " " + p.form,
                         planted, p.before + planted + p.after});
                }
    return out;
}

// The first thing left of a planted spelling in a masked line, or empty.
inline std::string leakIn(const std::string& maskedLine, const std::string& planted,
                          const std::vector<std::string>& words = kOrionWords) {
    const std::string seen = plainFolded(maskedLine);
    for (const std::string& leak : leaksOf(planted, words))
        if (seen.find(leak) != std::string::npos) return leak;
    return "";
}

// The secrets of another identity (a run's on this machine), spelled as
// kSecrets spells ORIONWS7's: each name in its cases, as a machine
// account and a share, a path with '/' and doubled '\\', a SID in lower
// case and joined by '_'; and the words that must not be left of them.
inline std::string asciiCase(std::string text, bool upper) {
    for (char& c : text)
        if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) c ^= 0x20;
    return text;
}
inline std::vector<Secret> secretsOf(const mask::Identity& id) {
    Secret computer{"computer", {}}, user{"user", {id.user, asciiCase(id.user, true)}},
        profile{"profile", {}}, sid{"sid", {}};
    for (const std::string& c : id.computers)
        for (const std::string& s :
             {c, asciiCase(c, true), asciiCase(c, false), c + "$", "\\\\" + c + "\\share"})
            computer.spellings.push_back(s);
    for (const std::string& p : id.profiles) {
        std::string slashes = p, doubled;
        for (char& c : slashes)
            if (c == '\\') c = '/';
        for (char c : p) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
        for (const std::string& s : {p + "\\AppData", slashes + "/AppData", doubled})
            profile.spellings.push_back(s);
    }
    if (!id.sid.empty())
        sid.spellings = {id.sid, asciiCase(id.sid, false), "HKEY_USERS\\" + id.sid + "_Classes"};
    std::vector<Secret> out;
    for (const Secret* s : {&computer, &user, &profile, &sid})
        if (!s->spellings.empty() && !s->spellings[0].empty()) out.push_back(*s);
    return out;
}
inline std::vector<std::string> wordsOf(const mask::Identity& id) {
    std::vector<std::string> words;
    for (const std::string& c : id.computers) words.push_back(plainFolded(c));
    words.push_back(plainFolded(id.user));
    for (const std::string& p : id.profiles) words.push_back(plainFolded(p));
    if (!id.sid.empty()) words.push_back(plainFolded(id.sid));
    return words;
}

}  // namespace corpus
