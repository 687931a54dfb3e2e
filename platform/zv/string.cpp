// Strings: UTF-16 text, owned or over a caller's units or UTF-8 bytes.
#include "internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "utf.h"

namespace zv {

namespace {

// One row pairs a code point with its folded form. Rows have to be in ascending order of code,
// since foldCase finds them by binary search.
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
    // lower_bound stops at the first row whose code is not below c, which may belong to a later
    // character or be the end, so the match is checked. A character without a row folds to itself.
    return it != end && it->code == c ? it->folded : c;
}

// The code point at units[i], advancing i past it; a lone surrogate stands
// for itself.
char32_t codePointAt(const char16_t* units, size_t length, size_t& i) {
    char32_t u = units[i++];
    // Here i already points past the first unit, so units[i] is the possible low half. For D83D
    // DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600, and i ends two units on.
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

// Keeps only the pointer, so the units must stay valid and unchanged as long as the string lives.
// They need no NUL at the end.
String* String::withUnitsNoCopy(const char16_t* units, size_t length) {
    if (!units && length) return nullptr;
    auto* s = new String();
    // A null pointer with length 0 is swapped for a non-null one, because a non-null
    // borrowedUnits_ is what marks this kind of string for the other methods.
    s->borrowedUnits_ = units ? units : u"";
    s->borrowedLength_ = length;
    return autoreleased(s);
}

String* String::withUTF8NoCopy(const char* bytes, size_t length) {
    // This pass only validates and stores nothing. Decoding waits for materialize(), which can
    // therefore ignore the decoder's result.
    if ((!bytes && length) || !utf::decodeUTF8(bytes, length, nullptr)) return nullptr;
    auto* s = new String();
    s->borrowedUTF8_ = bytes ? bytes : "";
    s->borrowedUTF8Length_ = length;
    return autoreleased(s);
}

String* String::withUnits(const char16_t* units, size_t length) {
    return autoreleased(createWithUnits(units, length));
}

// Unlike withUnits, this hands the caller a reference to release and needs no open scope.
String* String::createWithUnits(const char16_t* units, size_t length) {
    if (!units && length) return nullptr;
    return adopt(std::u16string(units ? units : u"", length));
}

String* String::copy() const {
    // A mutable string can change, and borrowed units are the caller's only
    // while this string lives: those are copied.
    bool ownImmutable =
        !borrowedUnits_ && !borrowedUTF8_ && !dynamic_cast<const MutableString*>(this);
    // Either way the caller gets one reference of its own to release: a raised count here, or a
    // new string below.
    if (ownImmutable) return static_cast<String*>(const_cast<String*>(this)->retain());
    return createWithUnits(units(), length());
}

String* String::withUTF16(const std::u16string& text) {
    return autoreleased(adopt(std::u16string(text)));
}

String* String::withUTF8(const char* text) {
    if (!text) return nullptr;
    std::u16string units;
    if (!utf::decodeUTF8(text, std::strlen(text), &units)) return nullptr;
    return autoreleased(adopt(std::move(units)));
}

String* String::withWide(const wchar_t* text) {
    if (!text) return nullptr;
    std::u16string units;
    for (const wchar_t* p = text; *p; ++p) units.push_back(static_cast<char16_t>(*p));
    return withUTF16(units);  // a loop, so that hosts with 32-bit wchar_t build too
}

void String::materialize() const {
    // Only text over UTF-8 bytes has work to do here, and only once. length() and units() call
    // this first; code that reads owned_ directly for such a string would find it empty before the
    // first decoding.
    if (borrowedUTF8_ && !utf8Decoded_) {
        owned_.clear();
        utf::decodeUTF8(borrowedUTF8_, borrowedUTF8Length_, &owned_);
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
        std::u16string& wide = forms().wide;
        // A fresh Forms has an empty wide, which never has length() + 1 units, so the first call
        // fills it and later ones reuse it.
        if (wide.size() != length() + 1) {
            wide.assign(units(), length());
            wide.push_back(0);
        }
        return reinterpret_cast<const wchar_t*>(wide.data());
    }
    // Hosts with 32-bit wchar_t: only for portable builds, never on Windows.
    static thread_local std::wstring wide;
    // One buffer serves all strings of the thread, so the result lasts only until the next call on
    // that thread.
    wide.assign(units(), units() + length());
    return wide.c_str();
}

// Three bytes per unit is the worst case: U+0800 to U+FFFF take three for one unit, while a
// surrogate pair takes four for two.
size_t String::maxUTF8Bytes(size_t length) { return length * 3; }

size_t String::getUTF8Bytes(size_t start, size_t count, char* buf, size_t max, size_t* used,
                            bool replace) const {
    size_t len = length();
    // A start past the end becomes the end and converts nothing. With 10 units, start 4 and count
    // SIZE_MAX, n is 6. A range that cuts a surrogate pair leaves a lone half, which encodeUTF8
    // stops at or replaces.
    size_t from = start < len ? start : len;
    size_t n = count < len - from ? count : len - from;  // no overflow for a huge count
    return utf::encodeUTF8(units() + from, n, buf, max, used, replace);
}

String::Forms& String::forms() const {
    if (!forms_) forms_ = std::make_unique<Forms>();
    return *forms_;
}

const char* String::utf8() const {
    using State = Forms::UTF8State;
    Forms& f = forms();
    // The outcome is kept, failure included, so a string with a lone surrogate is not scanned
    // again until forms_ is reset.
    if (f.utf8State == State::NotMade) {
        // Counted first, so the string holds its UTF-8 bytes and no more.
        const char16_t* u = units();
        size_t len = length(), size = 0;
        // With no byte limit in force, stopping short of len can only mean a lone surrogate.
        if (utf::encodeUTF8(u, len, nullptr, SIZE_MAX, &size) == len) {
            f.utf8 = std::string(size, '\0');
            utf::encodeUTF8(u, len, &f.utf8[0], size, nullptr);
            f.utf8State = State::Made;
        } else {
            f.utf8 = std::string();
            f.utf8State = State::Impossible;
        }
    }
    return f.utf8State == State::Made ? f.utf8.c_str() : nullptr;
}

std::string String::utf8String() const {
    const char* s = utf8();
    return s ? std::string(s) : std::string();
}

// Compares unit by unit, not by language rules or code points: a surrogate pair sorts before
// U+FF5E although its code point is higher. A null other counts as empty, and a prefix comes
// before the longer text.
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
    // Each side keeps its own index, as codePointAt moves by one or two units.
    while (i < n && j < n)
        if (foldCase(codePointAt(x, n, i)) != foldCase(codePointAt(y, n, j))) return false;
    return i == n && j == n;
}

String* String::description() const {
    // An immutable string describes itself; a mutable one gives a copy.
    if (dynamic_cast<const MutableString*>(this)) return withUnits(units(), length());
    // The extra retain pays for the release that the scope makes when it closes.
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
    // Repeated separators at the joint shrink to one: "a\\" with "/b" gives "a\b". The one after a
    // colon stays, so "C:\" with "x" gives "C:\x". An empty path gets no separator, and a
    // component of nothing but separators leaves the path as it is.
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
    if (!format || !utf::decodeUTF8(format, std::strlen(format), &units))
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

// Every change to owned_ must be followed by this, or utf8() would go on returning the old text.
// It frees the cached forms, so pointers got from utf8() earlier are no longer valid.
void MutableString::invalidate() { forms_.reset(); }

void MutableString::clear() {
    owned_.clear();
    invalidate();
}

void MutableString::appendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    detail::VaEnd end{args};
    appendFormatV(format, args);
}

void MutableString::appendFormatV(const char* format, va_list args) {
    std::u16string units = decodeFormat(format);
    // The new text is complete before owned_ grows, so a bad directive raises with the string
    // unchanged.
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

// Turns a failure of formatting, a raised exception included, into a null result, where
// newWithFormatV raises.
String* String::newWithFormatVOrNone(const String* format, va_list args) {
    if (!format) return nullptr;
    std::u16string out;
    try {
        if (!formatV(out, format->units(), format->length(), args)) return nullptr;
    } catch (...) {
        return nullptr;
    }
    return adopt(std::move(out));
}

// The result is not handed to a release scope, so it can be kept in a static variable for the life
// of the process.
String* String::constant(const char* utf8) {
    std::u16string units;
    if (!utf8 || !utf::decodeUTF8(utf8, std::strlen(utf8), &units)) return nullptr;
    return adopt(std::move(units));
}

namespace detail {
size_t unitsLength16(const char16_t* s) { return unitsLength(s); }
}  // namespace detail

}  // namespace zv
