// Masking of a run's text files before they leave the machine: names of
// people and machines, addresses and listed words replaced by stand-ins,
// the same value by the same stand-in in every file, and the map of
// originals to stand-ins as a text of its own. Plain C++ without Win32, so
// it builds and is tested natively too; the launcher's --mask feeds it.
//
// What it offers:
//  - Kind: the kinds of value, with their names;
//  - StandIns: the map, one stand-in per value (case ignored where the
//    value's kind ignores it), read from and written to its text;
//  - Scanner: a UTF-8 stream masked as it passes, in one pass with a
//    bounded window, so a value split across two reads is still found;
//  - TextMasker: a file's bytes (UTF-8, or UTF-16 with or without its
//    byte-order mark) masked as they pass, or the finding that they are
//    plainly binary.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mask {

enum Kind : int {
    kComputer,  // NetBIOS and DNS host name
    kDomain,  // DNS domain
    kUser,
    kProfile,  // the user's profile folder
    kSid,  // an account's SID (S-1-5-21-...)
    kIpv4,
    kIpv6,
    kMac,
    kEmail,
    kKeyword,  // a word of the keywords file
    kKinds
};
// "computer name", "IPv4 address", ...: for the closing line and the
// masked manifest.
const char* kindName(int kind);

// Case folding of one code point beyond ASCII (the platform's own mapping
// on Windows); ASCII is folded here.
using Fold = char32_t (*)(char32_t);

// The value's key in the map: names folded, addresses in one canonical
// form ("FE80:0::1" and "fe80::1" are one address).
std::string keyOf(int kind, std::string_view value, Fold fold);

// Random bytes for a stand-in: `n` of them into `out`; false when none can
// be drawn.
using Random = bool (*)(unsigned char* out, size_t n);

class StandIns {
public:
    // With `random`, a computer's stand-in is "host" and eight random
    // letters and digits ("hostk7m2q9xa"), so that the masked archives of
    // several machines stay apart; without, it is numbered ("host0").
    explicit StandIns(Fold fold, Random random = nullptr) : fold_(fold), random_(random) {}
    // Reads a map's text as text() wrote it; false (and nothing read) when
    // a line is not one of a map.
    bool load(std::string_view text);
    // One line per value, in the order they were met: "<kind>\t<stand-in>\t<original>".
    std::string text() const;
    // The stand-in of a value, made when it is met first. Values of the
    // computer name share a key (the DNS name and the NetBIOS name are one
    // computer): `key` overrides the value's own when not empty.
    const std::string& standIn(int kind, std::string_view original, std::string_view key = {}) {
        return at(indexOf(kind, original, key));
    }
    // The same as the number of its line, and the stand-in of a number.
    size_t indexOf(int kind, std::string_view original, std::string_view key = {});
    const std::string& at(size_t index) const { return order_[index].standIn; }
    size_t size() const { return order_.size(); }
    // False once a random stand-in could not be drawn (it was numbered).
    bool drawn() const { return drawn_; }

private:
    std::string made(int kind);
    Fold fold_;
    Random random_;
    bool drawn_ = true;
    std::map<std::pair<int, std::string>, size_t> byKey_;
    struct Entry {
        int kind;
        std::string standIn, original;
    };
    std::vector<Entry> order_;
    std::array<unsigned, kKinds> made_{};
};

// A value known by name: the computer's, the user's, a listed word. Found
// with case ignored, in NFC or NFD, and spelled in any of the escapes a log
// may use (percent-encoded, JSON, XML, a doubled '\\').
struct Literal {
    int kind;
    std::string text;  // UTF-8
    std::string key;  // the map's key when it is shared (see standIn), else empty
};

using Counts = std::array<uint64_t, kKinds>;

// What identifies a machine and its user, as a run records it.
struct Identity {
    std::vector<std::string> computers;  // NetBIOS, DNS host, fully qualified
    std::string dnsDomain, netbiosDomain, user, sid;
    std::vector<std::string> profiles;  // the profile path and its short form
    std::vector<std::string> ipv4, ipv6, macs;  // the adapters' addresses
};

// The literals that find an identity in every form: the computer's names
// under one key, the DNS domain with its parents down to the registrable
// one and their LDAP names, the user in `DOMAIN\user`, the profile's short
// form under the profile's key, the addresses in their other spellings.
std::vector<Literal> literalsOf(const Identity& id, Fold fold);

// One UTF-8 stream masked as it passes. Values are found where a word
// begins and ends: never inside a longer word. Letters, marks and digits
// (by their Unicode category) make words; a byte that is no UTF-8 parts
// them. At most kWindow bytes are held back between two feeds.
class Scanner {
public:
    static constexpr size_t kWindow = 1024;
    Scanner(const std::vector<Literal>& literals, StandIns& map, Fold fold);
    // A new stream; `ipv4`: whether dotted quads count as addresses (not in
    // the versions report, whose versions look like them).
    void begin(bool ipv4 = true);
    void feed(std::string_view bytes, std::string* out);
    void finish(std::string* out);
    // A whole text (a file name, a manifest line).
    std::string masked(std::string_view text, bool ipv4 = true);
    // Values replaced so far, by kind, over every stream.
    const Counts& counts() const { return counts_; }

private:
    static constexpr uint32_t kNone = ~0u;
    void process(bool last, std::string* out);
    size_t matchAt(size_t i, size_t end, bool boundary, int* kind, size_t* literal) const;
    size_t literalAt(size_t i, size_t end, bool boundary, size_t* literal) const;
    bool boundaryBefore(size_t i) const;
    uint32_t step(uint32_t node, char32_t cp) const;
    uint32_t stepChar(uint32_t node, char32_t cp) const;
    uint32_t addChild(uint32_t node, char32_t cp);

    // The literals, each with its key, and their letters (folded, then
    // decomposed) as one trie: whatever their number, finding the longest
    // at a point walks as far as the text agrees with one of them.
    std::vector<Literal> literals_;
    std::vector<size_t> standInOf_;  // each literal's line in the map once met, or kNone
    // (node << 32 | code point) -> node, open addressing in two flat
    // arrays: a trie of 10,000 words is built without an allocation a node.
    class Children {
    public:
        uint32_t find(uint64_t key) const;
        void insert(uint64_t key, uint32_t node);

    private:
        static constexpr uint64_t kFree = ~0ull;  // no code point makes it
        size_t slotOf(uint64_t key) const;
        std::vector<uint64_t> keys_;
        std::vector<uint32_t> nodes_;
        size_t count_ = 0;
    };
    Children children_;
    static constexpr uint32_t kDenseDepth = 2, kDenseTables = 4096;
    std::vector<std::array<uint32_t, 128>> dense_;  // ASCII children of the nodes near the root
    struct Ends {
        uint32_t literal = kNone;  // the literal that ends at this node
        bool wordFirst = false, wordLast = false;  // whether a word's bounds apply
        uint32_t depth = 0, dense = kNone;  // its depth; its table in dense_, if any
    };
    std::vector<Ends> nodes_;
    std::array<bool, 256> literalStarts_{};  // bytes a literal's spelling may begin with
    StandIns& map_;
    Fold fold_;
    bool ipv4_ = true;
    std::string buffer_;  // what came before (kept for the look back), then what is pending
    size_t done_ = 0;  // bytes of buffer_ already given out
    mutable size_t nextAt_ = 0;  // the next '@' at or after the scan point, or the end
    mutable size_t nextPercent_ = 0;  // the same for '%'
    Counts counts_{};
};

// A file's bytes masked as they pass, given out in the form they came in:
// UTF-8 (a byte-order mark or not), UTF-16 little- or big-endian (after
// its byte-order mark, or told by the zero bytes of its first characters).
// Bytes that are no UTF-8, lone surrogates and a last odd byte stay as they
// are (and part words). Only a file whose first bytes hold a NUL and read
// as no UTF-16 is plainly binary, no text: then nothing is given out.
class TextMasker {
public:
    static constexpr size_t kHead = 512;  // bytes that tell the form
    TextMasker(Scanner& scanner, bool ipv4);
    // False once the bytes are known to be no text.
    bool feed(const unsigned char* bytes, size_t n, std::string* out);
    bool finish(std::string* out);
    bool text() const { return text_; }
    // How the text was read: "UTF-8", "UTF-16LE without a byte-order
    // mark", "UTF-8, 1 byte that is no UTF-8 kept as it was", ...
    std::string reading() const;
    // Whether it was read as plain UTF-8 (a byte-order mark or not).
    bool plain() const { return form_ == Form::utf8 && invalid_ == 0; }

private:
    enum class Form { unknown, utf8, utf16le, utf16be } form_ = Form::unknown;
    bool startWithHead(std::string* out);
    void countUtf8(const unsigned char* bytes, size_t n);
    void utf16ToUtf8(const unsigned char* bytes, size_t n, std::string* utf8);
    void lone(char16_t unit, std::string* utf8);
    void encode(std::string* out);
    Scanner& scanner_;
    bool text_ = true, mark_ = false;
    std::string head_;  // the first bytes, until the form is known
    uint64_t invalid_ = 0;  // bytes (UTF-8) or units (UTF-16) that are none
    // UTF-8: the bytes of a sequence begun; UTF-16: a unit's first byte and
    // a high surrogate waiting for its pair.
    unsigned need_ = 0, seen_ = 0, lowerBound_ = 0x80, upperBound_ = 0xBF;
    std::string oddByte_;
    char16_t high_ = 0;
    std::string pendingUtf8_;  // the scanner's output not yet whole characters
    std::string scratch_;
};

}  // namespace mask
