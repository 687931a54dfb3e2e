// The layout of the run's manifest "XEMB Run", written by the run and read
// by the launcher (archive, closing block, --check). Header-only and free of
// Win32, so the launcher reads it without linking the run.
//
// The manifest is UTF-8 with line feeds, no byte-order mark, one fact per
// line, in the order of the run after its summary (run_summary.h):
//
//   Summary: the run stopped: failed to start sync.
//   ...                                 what went wrong, what to do, the logs
//   Dorvex: 0.1.0+g1a2b3c4
//   Started: 2026-12-24T21:31:53.123Z (local time UTC+01:00)
//   ...                                 further "<key>: <value>" facts
//   Step report versions: completed in 0.412 s
//   Step start sync: failed in 0.101 s
//   Outcome: failed to start sync
//   Result: 1
//   <sha256 hex>  XEMB Versions         one line per file, as sha256sum -c reads
//   Size XEMB Versions: 1234 bytes      one line per file
//   Log left C:\...\ketu.x.log: why     one line per log left behind
//   Log passed by C:\...: why          a folder named like a log, or a log
//                                       an ended run left collected
//
// A key never holds ": ", so a line splits at its first ": ". Values have
// their control characters written as \xNN. Names (of files, logs and
// folders) are written by escapedName: any name the file system can hold,
// a ':' or a lone surrogate among them, reads back as it was.
#pragma once

#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace manifest {

// The manifest's file name in the results folder, written once in both
// forms.
#define MANIFEST_FILE_NAME "XEMB Run"
inline constexpr char kFileName[] = MANIFEST_FILE_NAME;
inline constexpr wchar_t kFileNameW[] = L"" MANIFEST_FILE_NAME;
#undef MANIFEST_FILE_NAME

// Keys of the facts that readers look for.
inline constexpr char kStarted[] = "Started";
// The journal's and the manifest's: the process of the run that wrote it,
// as it names itself ("<id>@<creation time>"), so that its launcher tells
// its own run's account from another run's.
inline constexpr char kProcess[] = "Process";
inline constexpr char kResultsFolder[] = "Results folder";
inline constexpr char kOutcome[] = "Outcome";
inline constexpr char kResult[] = "Result";
// Steps are "Step <action>: <state> in <seconds> s"; the actions are the
// ones of the run's ERROR lines.
inline constexpr char kStepPrefix[] = "Step ";
inline constexpr char kStepEnableLogging[] = "enable logging";
inline constexpr char kStepDisableLogging[] = "disable logging";
inline constexpr char kStepWaitForSync[] = "wait for sync to finish";
inline constexpr char kSizePrefix[] = "Size ";
inline constexpr char kLogLeftPrefix[] = "Log left ";
inline constexpr char kLogPassedByPrefix[] = "Log passed by ";
// "Before the run <name>: <size> bytes": a file that lay in the results
// folder before the run (the user's own); no file of the run's.
inline constexpr char kBeforeTheRunPrefix[] = "Before the run ";

// A value on one line: control characters as \xNN.
inline std::string oneLine(std::string_view value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : value) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// ------------------------------------------------------------ names

// A name as the manifest writes it: UTF-8, where each byte of '%', of a
// control character and of a lone surrogate (in its three-byte form, as
// WTF-8 gives it) is "%XX". In a file name every ':' is escaped too (no
// drive, no ": "); in a path only a ':' before a space or at its end, so
// "C:\" stays as it is.
enum class NameKind { file, path };

inline void escapeByte(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
}

inline std::string escapedName(std::u16string_view name, NameKind kind = NameKind::file) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        uint32_t c = name[i];
        bool lone = false;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            lone = true;
        if (c < 0x20 || c == 0x7F || c == '%') {
            escapeByte(out, static_cast<unsigned char>(c));
        } else if (c == ':') {
            bool escape = kind == NameKind::file || i + 1 == name.size() || name[i + 1] == u' ';
            if (escape)
                escapeByte(out, ':');
            else
                out.push_back(':');
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            unsigned char bytes[4];
            size_t n = 0;
            if (c < 0x800) {
                bytes[n++] = static_cast<unsigned char>(0xC0 | (c >> 6));
            } else if (c < 0x10000) {
                bytes[n++] = static_cast<unsigned char>(0xE0 | (c >> 12));
                bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            } else {
                bytes[n++] = static_cast<unsigned char>(0xF0 | (c >> 18));
                bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
                bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            }
            bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            for (size_t b = 0; b < n; ++b)
                if (lone)
                    escapeByte(out, bytes[b]);
                else
                    out.push_back(static_cast<char>(bytes[b]));
        }
    }
    return out;
}
#if WCHAR_MAX == 0xFFFF
inline std::string escapedName(std::wstring_view name, NameKind kind = NameKind::file) {
    return escapedName(
        std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size()), kind);
}
#endif

// The name back from its escaped form; none for a text that escapedName
// does not write (a bad escape, bytes that are no UTF-8, an escape where
// none is needed).
inline std::optional<std::u16string> unescapedName(std::string_view text,
                                                   NameKind kind = NameKind::file) {
    auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex(text[i + 1]), low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    std::u16string name;
    for (size_t i = 0; i < bytes.size();) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > bytes.size()) return std::nullopt;
        uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(bytes[i + k]);
            if ((t >> 6) != 2) return std::nullopt;
            c = (c << 6) | (t & 0x3F);
        }
        static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[n] || c > 0x10FFFF) return std::nullopt;
        i += n;
        if (c >= 0x10000) {
            name.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            name.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            name.push_back(static_cast<char16_t>(c));
        }
    }
    // One text per name: what the writer would not write is refused.
    if (escapedName(name, kind) != text) return std::nullopt;
    return name;
}

// A file name as the manifest lists it: a plain path below the results
// folder, whose parts between '\' are names (none empty, "." or "..")
// with no '/', and which escapedName wrote; so no root, drive or climb.
inline bool isPlainFileName(std::string_view name) {
    if (name.empty() || !unescapedName(name)) return false;
    size_t from = 0;
    for (;;) {
        size_t end = name.find('\\', from);
        std::string_view part = name.substr(from, end == std::string_view::npos ? end : end - from);
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos)
            return false;
        if (end == std::string_view::npos) return true;
        from = end + 1;
    }
}

inline std::string factLine(std::string_view key, std::string_view value) {
    return std::string(key) + ": " + oneLine(value) + "\n";
}

// The two lines of a file: its SHA-256 as sha256sum -c reads it, then its
// size.
inline std::string fileLines(std::string_view name, uint64_t size, std::string_view sha256) {
    return std::string(sha256) + "  " + std::string(name) + "\n" + kSizePrefix + std::string(name) +
           ": " + std::to_string(size) + " bytes\n";
}

struct ListedFile {
    std::string name;  // UTF-8, as listed
    uint64_t size = 0;
    bool sized = false;
    std::string sha256;  // lower-case hex
};

struct Fact {
    std::string key, value;
};

struct Parsed {
    std::vector<Fact> facts;  // every "<key>: <value>" line, in order
    std::vector<ListedFile> files;  // in order of their hash lines

    // The first value of a key, or none.
    std::optional<std::string> fact(std::string_view key) const {
        for (const Fact& f : facts)
            if (f.key == key) return f.value;
        return std::nullopt;
    }
    // The state of a step ("completed", "failed", ...), or none when the
    // run did not get to it.
    std::optional<std::string> step(std::string_view action) const {
        auto value = fact(std::string(kStepPrefix) + std::string(action));
        if (!value) return std::nullopt;
        return value->substr(0, value->find(' '));
    }
};

inline bool isSha256(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Reads a manifest's text; none when a line is neither a fact nor a file
// line, or a file is listed twice, or a size names no listed file.
inline std::optional<Parsed> parse(std::string_view text) {
    Parsed parsed;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        if (line.size() > 66 && isSha256(line.substr(0, 64)) && line.substr(64, 2) == "  ") {
            std::string name(line.substr(66));
            if (!isPlainFileName(name)) return std::nullopt;
            for (const ListedFile& f : parsed.files)
                if (f.name == name) return std::nullopt;
            parsed.files.push_back({name, 0, false, std::string(line.substr(0, 64))});
            continue;
        }
        size_t colon = line.find(": ");
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        std::string key(line.substr(0, colon));
        std::string value(line.substr(colon + 2));
        if (key.rfind(kSizePrefix, 0) == 0) {
            std::string name = key.substr(sizeof kSizePrefix - 1);
            const std::string suffix = " bytes";
            if (value.size() <= suffix.size() ||
                value.compare(value.size() - suffix.size(), suffix.size(), suffix) != 0)
                return std::nullopt;
            std::string digits = value.substr(0, value.size() - suffix.size());
            if (digits.empty() || digits.size() > 19 ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            ListedFile* listed = nullptr;
            for (ListedFile& f : parsed.files)
                if (f.name == name) listed = &f;
            if (!listed || listed->sized) return std::nullopt;
            listed->size = std::stoull(digits);
            listed->sized = true;
            continue;
        }
        parsed.facts.push_back({key, value});
    }
    for (const ListedFile& f : parsed.files)
        if (!f.sized) return std::nullopt;
    return parsed;
}

// ------------------------------------------------------------ what the launcher reads of a run

inline constexpr char kComputer[] = "Computer";
// What identifies the machine and its user, one value a line, so that
// --mask (on whichever machine) masks this machine's names:
// "Identity <what>: <value>", <what> one of the kIdentity... below.
inline constexpr char kIdentityPrefix[] = "Identity ";
inline constexpr char kIdentityComputer[] = "computer";  // NetBIOS, DNS host, fully qualified
inline constexpr char kIdentityDnsDomain[] = "DNS domain";
inline constexpr char kIdentityNetbiosDomain[] = "NetBIOS domain";
inline constexpr char kIdentityUser[] = "user";
inline constexpr char kIdentitySid[] = "account SID";
inline constexpr char kIdentityProfile[] = "profile";  // the path, then its short form
inline constexpr char kIdentityIpv4[] = "IPv4 address";
inline constexpr char kIdentityIpv6[] = "IPv6 address";
inline constexpr char kIdentityMac[] = "MAC address";
inline constexpr char kAppDataFolder[] = "App-data folder";
// The maker's folders: "<role>: <path> (exists)" or "(missing)".
inline constexpr char kDeviceSupportFolder[] = "Device-support folder";
inline constexpr char kSyncLibraryFolder[] = "Sync library folder";
inline constexpr char kMissingSuffix[] = " (missing)";
// "Logs: none found below <folder>" or "Logs: not collected: <why>".
inline constexpr char kLogs[] = "Logs";
inline constexpr char kNoneFoundBelow[] = "none found below ";
inline constexpr char kNotCollected[] = "not collected: ";

// The manifest's own checksum beside it, as sha256sum -c reads it: a change
// to any line of the manifest is found.
#define MANIFEST_CHECKSUM_NAME "XEMB Run.sha256"
inline constexpr char kChecksumFileName[] = MANIFEST_CHECKSUM_NAME;
inline constexpr wchar_t kChecksumFileNameW[] = L"" MANIFEST_CHECKSUM_NAME;
#undef MANIFEST_CHECKSUM_NAME
inline std::string checksumLine(std::string_view sha256) {
    return std::string(sha256) + "  " + kFileName + "\n";
}
// The SHA-256 that a checksum file's text gives the manifest, or none.
inline std::optional<std::string> checksumOf(std::string_view text) {
    if (text.size() != 64 + 2 + sizeof kFileName - 1 + 1 || !isSha256(text.substr(0, 64)) ||
        text.substr(64) != std::string("  ") + kFileName + "\n")
        return std::nullopt;
    return std::string(text.substr(0, 64));
}

// The run's journal: the manifest's lines as the run goes, each log's
// flushed once it is done, and "Step <action>: begun" before each step.
// It becomes the manifest; one left beside none is the account of a run
// that was cut.
#define MANIFEST_JOURNAL_NAME "XEMB Run.journal"
inline constexpr char kJournalFileName[] = MANIFEST_JOURNAL_NAME;
inline constexpr wchar_t kJournalFileNameW[] = L"" MANIFEST_JOURNAL_NAME;
#undef MANIFEST_JOURNAL_NAME
inline constexpr char kBegun[] = "begun";
// A journal's text as far as its last whole line; a last entry that a cut
// left unreadable is dropped.
inline std::optional<Parsed> parseJournal(std::string_view text) {
    size_t end = text.rfind('\n');
    text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
    for (int drop = 0; drop < 2; ++drop) {
        if (auto parsed = parse(text)) return parsed;
        size_t previous =
            text.size() < 2 ? std::string_view::npos : text.rfind('\n', text.size() - 2);
        text =
            previous == std::string_view::npos ? std::string_view() : text.substr(0, previous + 1);
    }
    return parse(text);
}

}  // namespace manifest
