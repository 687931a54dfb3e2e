// The UTF-8 / UTF-16 codec (see utf.h).
#include "utf.h"

#include <cstring>

namespace zv::utf {

namespace {

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The lead byte's payload and the sequence's length; 0 for a byte that
// starts no sequence (a continuation byte, C0, C1, F5 and above).
size_t sequenceLength(unsigned char lead, char32_t& payload) {
    if (lead < 0x80) {
        payload = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        payload = lead & 0x1F;
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        payload = lead & 0x0F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        payload = lead & 0x07;
        return 4;
    }
    return 0;
}

void appendUnits(std::u16string& out, char32_t cp) {
    // Above U+FFFF the value less 0x10000 has 20 bits, ten for each half. 0x1F600 leaves 0xF600,
    // whose upper bits 0x3D give D83D and lower bits 0x200 give DE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// The UTF-8 form of one code point into bytes; returns its length.
size_t encodeCodePoint(char32_t cp, unsigned char bytes[4]) {
    if (cp < 0x80) {
        bytes[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        bytes[0] = 0xC0 | (cp >> 6);
        bytes[1] = 0x80 | (cp & 0x3F);
        return 2;
    }
    if (cp < 0x10000) {
        // The 16 bits split 4, 6 and 6 over the three bytes: U+20AC becomes E2 82 AC.
        bytes[0] = 0xE0 | (cp >> 12);
        bytes[1] = 0x80 | ((cp >> 6) & 0x3F);
        bytes[2] = 0x80 | (cp & 0x3F);
        return 3;
    }
    bytes[0] = 0xF0 | (cp >> 18);
    bytes[1] = 0x80 | ((cp >> 12) & 0x3F);
    bytes[2] = 0x80 | ((cp >> 6) & 0x3F);
    bytes[3] = 0x80 | (cp & 0x3F);
    return 4;
}

}  // namespace

bool decodeUTF8(const char* bytes, size_t length, std::u16string* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        char32_t cp = 0;
        size_t n = sequenceLength(p[i], cp);
        // A sequence cut off by the end of the input is refused here, before a byte past length is
        // read.
        if (n == 0 || i + n > length) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 to
            // 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong three- and four-byte forms, and encoded surrogates
        // (two-byte overlongs are refused by their lead byte).
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (out) appendUnits(*out, cp);
        i += n;
    }
    return true;
}

size_t encodeUTF8(const char16_t* units, size_t length, char* buf, size_t max, size_t* used,
                  bool replace) {
    size_t i = 0, written = 0;
    while (i < length) {
        char32_t cp = units[i];
        size_t take = 1;
        if (isHigh(units[i]) && i + 1 < length && isLow(units[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            take = 2;
        } else if (isHigh(units[i]) || isLow(units[i])) {
            // Stopping leaves i below length, which is how a caller such as String::utf8() learns
            // that the text has no UTF-8 form.
            if (!replace) break;
            cp = 0xFFFD;
        }
        unsigned char bytes[4];
        size_t n = encodeCodePoint(cp, bytes);
        // A character is written whole or not at all. With max 4, the text "a" and two U+20AC
        // stops after 1 + 3 = 4 bytes and returns 2. The limit holds while only counting too.
        if (written + n > max) break;
        if (buf) std::memcpy(buf + written, bytes, n);
        written += n;
        // A surrogate pair moves i by two, so the result counts units, not characters.
        i += take;
    }
    if (used) *used = written;
    return i;
}

}  // namespace zv::utf
