// Strings: UTF-16 text, owned or over a caller's units or UTF-8 bytes.
#include "internal.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes strict UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
// With out == nullptr it only validates.
bool decodeUTF8(const char* bytes, size_t length, std::u16string* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        unsigned char b = p[i];
        char32_t cp;
        size_t n;
        if (b < 0x80) {
            cp = b;
            n = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            n = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            n = 4;
        } else
            return false;
        if (i + n > length) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (out) {
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
                out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                out->push_back(static_cast<char16_t>(cp));
            }
        }
        i += n;
    }
    return true;
}

struct Fold {
    char32_t code, folded;
};
// Unicode simple case folding, generated from the Unicode data.
const Fold kFolds[] = {
#include "casefold.inc"
};

char32_t foldCase(char32_t c) {
    const Fold* end = kFolds + sizeof kFolds / sizeof kFolds[0];
    const Fold* it =
        std::lower_bound(kFolds, end, c, [](const Fold& f, char32_t x) { return f.code < x; });
    return it != end && it->code == c ? it->folded : c;
}

// The code point at units[i], advancing i past it; a lone surrogate stands
// for itself.
char32_t codePointAt(const char16_t* units, size_t length, size_t& i) {
    char32_t u = units[i++];
    if (u >= 0xD800 && u <= 0xDBFF && i < length && units[i] >= 0xDC00 && units[i] <= 0xDFFF)
        return 0x10000 + ((u - 0xD800) << 10) + (units[i++] - 0xDC00);
    return u;
}

size_t unitsLength(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace

String* String::withUnitsNoCopy(const char16_t* units, size_t length) {
    if (!units && length) return nullptr;
    auto* s = new String();
    s->borrowedUnits_ = units ? units : u"";
    s->borrowedLength_ = length;
    return autoreleased(s);
}

String* String::withUTF8NoCopy(const char* bytes, size_t length) {
    if ((!bytes && length) || !decodeUTF8(bytes, length, nullptr)) return nullptr;
    auto* s = new String();
    s->borrowedUTF8_ = bytes ? bytes : "";
    s->borrowedUTF8Length_ = length;
    return autoreleased(s);
}

String* String::withUnits(const char16_t* units, size_t length) {
    return autoreleased(createWithUnits(units, length));
}

String* String::createWithUnits(const char16_t* units, size_t length) {
    if (!units && length) return nullptr;
    return adopt(std::u16string(units ? units : u"", length));
}

String* String::withUTF16(const std::u16string& text) {
    return autoreleased(adopt(std::u16string(text)));
}

String* String::withUTF8(const char* text) {
    if (!text) return nullptr;
    std::u16string units;
    if (!decodeUTF8(text, std::strlen(text), &units)) return nullptr;
    return autoreleased(adopt(std::move(units)));
}

String* String::withWide(const wchar_t* text) {
    if (!text) return nullptr;
    std::u16string units;
    for (const wchar_t* p = text; *p; ++p) units.push_back(static_cast<char16_t>(*p));
    return withUTF16(units);  // a loop, so that hosts with 32-bit wchar_t build too
}

void String::materialize() const {
    if (borrowedUTF8_ && !utf8Decoded_) {
        owned_.clear();
        decodeUTF8(borrowedUTF8_, borrowedUTF8Length_, &owned_);
        utf8Decoded_ = true;
    }
}

size_t String::length() const {
    if (borrowedUnits_) return borrowedLength_;
    materialize();
    return owned_.size();
}

const char16_t* String::units() const {
    if (borrowedUnits_) return borrowedUnits_;
    materialize();
    return owned_.data();
}

char16_t String::unitAt(size_t index) const { return index < length() ? units()[index] : 0; }

const wchar_t* String::wideChars() const {
    static_assert(sizeof(wchar_t) == 2 || sizeof(wchar_t) == 4, "");
    if (sizeof(wchar_t) == 2) {
        // Units of the string's own are NUL-terminated already (a u16string
        // always is): no second copy. Borrowed units need not be.
        if (!borrowedUnits_) {
            materialize();
            return reinterpret_cast<const wchar_t*>(owned_.c_str());
        }
        if (wide_.size() != length() + 1) {
            wide_.assign(units(), length());
            wide_.push_back(0);
        }
        return reinterpret_cast<const wchar_t*>(wide_.data());
    }
    // Hosts with 32-bit wchar_t: only for portable builds, never on Windows.
    static thread_local std::wstring wide;
    wide.assign(units(), units() + length());
    return wide.c_str();
}

size_t String::maxUTF8Bytes(size_t length) { return length * 3; }

size_t String::getUTF8Bytes(size_t start, size_t count, char* buf, size_t max, size_t* used) const {
    const char16_t* u = units();
    size_t len = length();
    size_t end = start + count > len ? len : start + count;
    size_t i = start < len ? start : len, written = 0;
    while (i < end) {
        char32_t cp = u[i];
        size_t take = 1;
        if (isHigh(u[i])) {
            if (i + 1 >= end || !isLow(u[i + 1])) break;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            take = 2;
        } else if (isLow(u[i])) {
            break;
        }
        unsigned char tmp[4];
        size_t n;
        if (cp < 0x80) {
            tmp[0] = static_cast<unsigned char>(cp);
            n = 1;
        } else if (cp < 0x800) {
            tmp[0] = 0xC0 | (cp >> 6);
            tmp[1] = 0x80 | (cp & 0x3F);
            n = 2;
        } else if (cp < 0x10000) {
            tmp[0] = 0xE0 | (cp >> 12);
            tmp[1] = 0x80 | ((cp >> 6) & 0x3F);
            tmp[2] = 0x80 | (cp & 0x3F);
            n = 3;
        } else {
            tmp[0] = 0xF0 | (cp >> 18);
            tmp[1] = 0x80 | ((cp >> 12) & 0x3F);
            tmp[2] = 0x80 | ((cp >> 6) & 0x3F);
            tmp[3] = 0x80 | (cp & 0x3F);
            n = 4;
        }
        if (written + n > max) break;
        if (buf) std::memcpy(buf + written, tmp, n);
        written += n;
        i += take;
    }
    if (used) *used = written;
    return i - (start < len ? start : len);
}

const char* String::utf8() const {
    if (utf8State_ == 0) {
        size_t len = length(), used = 0;
        utf8_.assign(maxUTF8Bytes(len), '\0');
        size_t done = getUTF8Bytes(0, len, &utf8_[0], utf8_.size(), &used);
        utf8_.resize(used);
        utf8State_ = done == len ? 1 : 2;
    }
    return utf8State_ == 1 ? utf8_.c_str() : nullptr;
}

std::string String::utf8String() const {
    const char* s = utf8();
    return s ? std::string(s) : std::string();
}

Ordering String::compare(const String* other) const {
    size_t a = length(), b = other ? other->length() : 0;
    const char16_t* x = units();
    const char16_t* y = other ? other->units() : u"";
    for (size_t i = 0; i < a && i < b; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? Ordering::Ascending : Ordering::Descending;
    if (a == b) return Ordering::Same;
    return a < b ? Ordering::Ascending : Ordering::Descending;
}

bool String::isEqualIgnoringCase(const String* other) const {
    if (!other || other->length() != length()) return false;
    // Simple folding never changes a character's number of units, so
    // strings of different lengths are never equal.
    const char16_t* x = units();
    const char16_t* y = other->units();
    size_t n = length(), i = 0, j = 0;
    while (i < n && j < n)
        if (foldCase(codePointAt(x, n, i)) != foldCase(codePointAt(y, n, j))) return false;
    return i == n && j == n;
}

String* String::description() const {
    // An immutable string describes itself; a mutable one gives a copy.
    if (dynamic_cast<const MutableString*>(this)) return withUnits(units(), length());
    return autoreleased(static_cast<String*>(const_cast<String*>(this)->retain()));
}

String* String::appendingString(const String* other) const {
    std::u16string text(units(), length());
    if (other) text.append(other->units(), other->length());
    return withUTF16(text);
}

String* String::appendingFormat(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    detail::VaEnd end{args};
    return appendingString(withFormatV(format, args));
}

String* String::appendingPathComponent(const String* component) const {
    std::u16string path(units(), length());
    size_t start = 0;
    const char16_t* c = component ? component->units() : u"";
    size_t clen = component ? component->length() : 0;
    while (start < clen && (c[start] == u'\\' || c[start] == u'/')) ++start;
    if (!path.empty() && start < clen) {
        while (!path.empty() && (path.back() == u'\\' || path.back() == u'/') && path.size() > 1 &&
               path[path.size() - 2] != u':')
            path.pop_back();
        if (path.back() != u'\\' && path.back() != u'/') path.push_back(u'\\');
    }
    path.append(c + start, clen - start);
    return withUTF16(path);
}

namespace {

// The 8-bit form of a format as UTF-16; raises for one that is no UTF-8.
std::u16string decodeFormat(const char* format) {
    std::u16string units;
    if (!format || !decodeUTF8(format, std::strlen(format), &units))
        Exception::raise("ZvInvalidArgumentException", "format is not UTF-8");
    return units;
}

// The formatted text; raises for a directive it does not know.
std::u16string formatted(const char16_t* format, size_t length, va_list args) {
    std::u16string out;
    if (!formatV(out, format, length, args))
        Exception::raise("ZvInvalidArgumentException", "bad format directive");
    return out;
}

}  // namespace

// --------------------------------------------------------------- mutable

MutableString* MutableString::withCapacity(size_t units) {
    auto* s = new MutableString();
    s->owned_.reserve(units);
    return autoreleased(s);
}

void MutableString::invalidate() {
    wide_.clear();
    utf8State_ = 0;
}

void MutableString::appendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    detail::VaEnd end{args};
    appendFormatV(format, args);
}

void MutableString::appendFormatV(const char* format, va_list args) {
    std::u16string units = decodeFormat(format);
    owned_ += formatted(units.data(), units.size(), args);
    invalidate();
}

// ---------------------------------------------------------------- formats

String* String::adopt(std::u16string&& units) {
    auto* s = new String();
    s->owned_ = std::move(units);
    return s;
}

String* String::newWithFormatV(const String* format, va_list args) {
    if (!format) Exception::raise("ZvInvalidArgumentException", "no format");
    return adopt(formatted(format->units(), format->length(), args));
}

String* String::withFormatV(const String* format, va_list args) {
    return autoreleased(newWithFormatV(format, args));
}

String* String::withFormatV(const char* format, va_list args) {
    std::u16string units = decodeFormat(format);
    return autoreleased(adopt(formatted(units.data(), units.size(), args)));
}

String* String::withFormat(const String* format, ...) {
    va_list args;
    va_start(args, format);
    detail::VaEnd end{args};
    String* s = withFormatV(format, args);
    return s;
}

String* String::withFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    detail::VaEnd end{args};
    String* s = withFormatV(format, args);
    return s;
}

String* String::createWithFormatV(const String* format, va_list args) {
    if (!format) return nullptr;
    std::u16string out;
    try {
        if (!formatV(out, format->units(), format->length(), args)) return nullptr;
    } catch (...) {
        return nullptr;
    }
    return adopt(std::move(out));
}

String* String::constant(const char* utf8) {
    std::u16string units;
    if (!utf8 || !decodeUTF8(utf8, std::strlen(utf8), &units)) return nullptr;
    return adopt(std::move(units));
}

namespace detail {
bool decodeUTF8Text(const char* bytes, size_t length, std::u16string* out) {
    return decodeUTF8(bytes, length, out);
}
size_t unitsLength16(const char16_t* s) { return unitsLength(s); }
}  // namespace detail

}  // namespace zv
