// Zv's UTF-8 / UTF-16 codec held against the platform's strict converter
// (win32::toUtf8 / toWide): one table of cases, both must give what the
// table says, so the two cannot drift apart.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "utf.h"
#include "win32.h"

namespace {

// wchar_t has 16 bits on Windows, so both helpers copy unit by unit and convert nothing. Lone
// surrogates pass through as they are, and the codec and the platform are given the same faulty
// text.
std::wstring wide(const std::u16string& units) { return std::wstring(units.begin(), units.end()); }
std::u16string units(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// The codec's whole conversion, or none when it stops before the end.
std::optional<std::string> zvUtf8(const std::u16string& text, size_t* converted = nullptr) {
    // The first pass has no buffer and no limit and only measures; the second writes into a buffer
    // of exactly that size. Both must stop at the same unit and count the same bytes, or callers
    // that measure first would allocate the wrong amount.
    size_t size = 0;
    size_t done = zv::utf::encodeUTF8(text.data(), text.size(), nullptr, SIZE_MAX, &size);
    std::string out(size, '\0');
    size_t used = 0;
    EXPECT_EQ(zv::utf::encodeUTF8(text.data(), text.size(), &out[0], size, &used), done);
    EXPECT_EQ(used, size);
    if (converted) *converted = done;
    // A count short of the text's length is how the codec reports a unit it cannot encode, since
    // the buffer is large enough by now.
    if (done != text.size()) return std::nullopt;
    return out;
}

std::optional<std::u16string> zvUtf16(const std::string& bytes) {
    std::u16string out;
    if (!zv::utf::decodeUTF8(bytes.data(), bytes.size(), &out)) return std::nullopt;
    // Validating alone gives the same answer.
    EXPECT_TRUE(zv::utf::decodeUTF8(bytes.data(), bytes.size(), nullptr));
    return out;
}

const char16_t kHigh = 0xD83D, kLow = 0xDE00;  // U+1F600 as a pair

}  // namespace

// With a fault in the text the platform's converter gives nothing at all, while the codec also
// says how far it got. In the row with two high surrogates it stops after 1 unit: the second one
// would pair with the low one behind it, but the first is already at fault.
TEST(UtfCodec, UnitsToUtf8AgreeWithThePlatform) {
    const struct {
        const char* name;
        std::u16string text;
        std::optional<std::string> utf8;
        size_t stop = 0;  // for text with no UTF-8 form: the units before the fault
    } cases[] = {
        {"empty", u"", std::string()},
        {"ASCII with a NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"two-byte edges", u"\u0080\u07FF", std::string("\xC2\x80\xDF\xBF")},
        {"three-byte edges", u"\u0800\uFFFF", std::string("\xE0\xA0\x80\xEF\xBF\xBF")},
        {"just below and above the surrogates", u"\uD7FF\uE000",
         std::string("\xED\x9F\xBF\xEE\x80\x80")},
        {"outside the BMP", u"x\U0001F600", std::string("x\xF0\x9F\x98\x80")},
        {"the last code point", u"\U0010FFFF", std::string("\xF4\x8F\xBF\xBF")},
        {"lone high surrogate", std::u16string(u"a") + kHigh + u"b", std::nullopt, 1},
        {"lone high surrogate at the end", std::u16string(u"ab") + kHigh, std::nullopt, 2},
        {"lone low surrogate", std::u16string(u"a") + kLow, std::nullopt, 1},
        {"pair in the wrong order", std::u16string(u"a") + kLow + kHigh, std::nullopt, 1},
        {"two high surrogates", std::u16string(u"a") + kHigh + kHigh + kLow, std::nullopt, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t converted = 0;
        EXPECT_EQ(zvUtf8(c.text, &converted), c.utf8);
        EXPECT_EQ(win32::toUtf8(wide(c.text)), c.utf8);
        if (c.utf8) {
            // Back again, by both.
            EXPECT_EQ(zvUtf16(*c.utf8), c.text);
            EXPECT_EQ(win32::toWide(*c.utf8), wide(c.text));
        } else {
            // The codec stops at the fault: what it converted before it is
            // what the platform makes of those units.
            EXPECT_EQ(zvUtf8(c.text.substr(0, converted)),
                      win32::toUtf8(wide(c.text.substr(0, converted))));
            EXPECT_EQ(converted, c.stop);
        }
    }
}

// The refused rows cover overlong forms, surrogates, values above U+10FFFF and cut sequences. An
// encoded pair is refused too: ED A0 BD ED B8 80 is not joined into U+1F600, whose only form is F0
// 9F 98 80.
TEST(UtfCodec, Utf8ToUnitsAgreesWithThePlatform) {
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::u16string> text;
    } cases[] = {
        {"empty", "", std::u16string()},
        {"ASCII with a NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         u"\u00E9\u20AC\U0001F600"},
        {"the last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"overlong two bytes", "a\xC0\xAF", std::nullopt},
        {"overlong two bytes (C1)", "\xC1\xBF", std::nullopt},
        {"overlong three bytes", "\xE0\x80\xAF", std::nullopt},
        {"overlong four bytes", "\xF0\x80\x80\xAF", std::nullopt},
        {"encoded high surrogate", "\xED\xA0\x80", std::nullopt},
        {"encoded low surrogate", "\xED\xBF\xBF", std::nullopt},
        {"encoded pair", "\xED\xA0\xBD\xED\xB8\x80", std::nullopt},
        {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"lead byte F5", "\xF5\x80\x80\x80", std::nullopt},
        {"byte FF", "\xFF", std::nullopt},
        {"lone continuation byte", "a\x80", std::nullopt},
        {"cut two-byte sequence", "\xC3", std::nullopt},
        {"cut three-byte sequence", "a\xE2\x82", std::nullopt},
        {"cut four-byte sequence", "\xF0\x9F\x98", std::nullopt},
        {"no continuation", "\xC3\x41", std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zvUtf16(c.bytes), c.text);
        std::optional<std::wstring> platform = win32::toWide(c.bytes);
        EXPECT_EQ(platform ? std::optional<std::u16string>(units(*platform)) : std::nullopt,
                  c.text);
        if (c.text) {
            // With overlong forms refused, each text has just one byte form, so encoding must give
            // back the very bytes that were decoded.
            EXPECT_EQ(zvUtf8(*c.text), c.bytes);  // and back
        }
    }
}

TEST(UtfCodec, EncodingStopsBeforeACharacterThatDoesNotFit) {
    std::u16string text = u"a\u00E9\U0001F600";  // 1 + 2 + 4 bytes
    const struct {
        // A character is written whole or not at all. With 6 bytes allowed, the first two
        // characters take 1 + 2 = 3, and the 3 left over are too few for the last one, which needs
        // 4. With 7 it fits, and the units go from 2 to 4 because it is a surrogate pair.
        size_t max, units, bytes;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 1}, {3, 2, 3}, {6, 2, 3}, {7, 4, 7}};
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "at most " << c.max << " bytes");
        char buffer[8] = {};
        // A value no case expects, so the codec has to set it even when it writes nothing.
        size_t used = 99;
        EXPECT_EQ(zv::utf::encodeUTF8(text.data(), text.size(), buffer, c.max, &used), c.units);
        EXPECT_EQ(used, c.bytes);
        EXPECT_EQ(std::string(buffer, used), win32::toUtf8(wide(text.substr(0, c.units))));
    }
}
