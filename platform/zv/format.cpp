// The format engine shared by every kind of format.
#include "internal.h"

#include <cstdio>
#include <cstring>

#include "utf.h"

namespace zv {

namespace {

constexpr long kMostUnits = 100000;  // the largest width or precision

void appendASCII(std::u16string& out, const char* text) {
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
}

void pad(std::u16string& out, size_t count) { out.append(count, u' '); }

// Appends text padded to width, cut to precision (in UTF-16 units).
void appendField(std::u16string& out, const char16_t* text, size_t length, bool left, long width,
                 long precision) {
    if (precision >= 0 && static_cast<size_t>(precision) < length)
        length = static_cast<size_t>(precision);
    size_t fill =
        width > 0 && static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
    if (!left) pad(out, fill);
    out.append(text, length);
    if (left) pad(out, fill);
}

// One directive after its '%': flags (each kept once, so the directive
// rebuilt for the runtime always fits its buffer), width, precision,
// length modifier and conversion.
struct Directive {
    std::string flags;
    bool left = false;
    long width = -1, precision = -1;  // -1: none
    std::string size;  // the length modifier: "", "h", "hh", "l", "ll", "z", ...
    char16_t conversion = 0;
};

bool isOneOf(char16_t c, const char* set) {
    return c != 0 && c < 0x80 && std::strchr(set, static_cast<int>(c));
}

// A written number at format[i], advancing past it; false beyond the limit.
bool parseNumber(const char16_t* format, size_t length, size_t& i, long& value) {
    while (i < length && format[i] >= u'0' && format[i] <= u'9') {
        value = (value < 0 ? 0 : value) * 10 + (format[i++] - u'0');
        if (value > kMostUnits) return false;
    }
    return true;
}

// A width or precision from an argument has the limit of a written one:
// beyond it the text would take gigabytes.
bool parseWidth(const char16_t* format, size_t length, size_t& i, va_list& args, Directive& d) {
    if (i < length && format[i] == u'*') {
        ++i;
        d.width = va_arg(args, int);
        if (d.width < -kMostUnits || d.width > kMostUnits) return false;
        if (d.width < 0) {  // a negative width: left-aligned
            d.left = true;
            if (d.flags.find('-') == std::string::npos) d.flags.push_back('-');
            d.width = -d.width;
        }
        return true;
    }
    return parseNumber(format, length, i, d.width);
}

bool parsePrecision(const char16_t* format, size_t length, size_t& i, va_list& args, Directive& d) {
    if (i >= length || format[i] != u'.') return true;
    ++i;
    d.precision = 0;
    if (i < length && format[i] == u'*') {
        ++i;
        d.precision = va_arg(args, int);
        if (d.precision > kMostUnits) return false;
        if (d.precision < 0) d.precision = -1;  // a negative precision: none
        return true;
    }
    return parseNumber(format, length, i, d.precision);
}

// The directive at format[i] (just after its '%'), advancing past it; false
// for one that is cut off or too wide.
bool parseDirective(const char16_t* format, size_t length, size_t& i, va_list& args, Directive& d) {
    if (i >= length) return false;
    while (i < length && isOneOf(format[i], "-+ #0")) {
        char flag = static_cast<char>(format[i++]);
        if (d.flags.find(flag) == std::string::npos) d.flags.push_back(flag);
    }
    d.left = d.flags.find('-') != std::string::npos;
    if (!parseWidth(format, length, i, args, d) || !parsePrecision(format, length, i, args, d))
        return false;
    while (i < length && isOneOf(format[i], "hlzjt") && d.size.size() < 2)
        d.size.push_back(static_cast<char>(format[i++]));
    if (i >= length) return false;
    d.conversion = format[i++];
    return true;
}

// %@: an object's description, "(null)" for none.
void appendObject(std::u16string& out, const Directive& d, va_list& args) {
    Object* object = va_arg(args, Object*);
    if (!object) {
        appendField(out, u"(null)", 6, d.left, d.width, d.precision);
    } else if (auto* string = dynamic_cast<String*>(object);
               string && !dynamic_cast<MutableString*>(object)) {
        // An immutable string describes itself: no temporary needed.
        appendField(out, string->units(), string->length(), d.left, d.width, d.precision);
    } else {
        String* text = object->description();
        appendField(out, text ? text->units() : u"", text ? text->length() : 0, d.left, d.width,
                    d.precision);
    }
}

// %s (8-bit text, read as UTF-8), %S and %ls (UTF-16 text).
void appendText(std::u16string& out, const Directive& d, va_list& args) {
    std::u16string text;
    if (d.conversion == u'S' || d.size == "l") {
        const char16_t* s = va_arg(args, const char16_t*);
        if (!s)
            text = u"(null)";
        else
            text.assign(s, detail::unitsLength16(s));
    } else {
        const char* s = va_arg(args, const char*);
        if (!s) {
            text = u"(null)";
        } else if (!utf::decodeUTF8(s, std::strlen(s), &text)) {
            // Not UTF-8: take each byte as the character of that value.
            text.clear();
            for (const char* p = s; *p; ++p) text.push_back(static_cast<unsigned char>(*p));
        }
    }
    appendField(out, text.data(), text.size(), d.left, d.width, d.precision);
}

void appendCharacter(std::u16string& out, const Directive& d, va_list& args) {
    char16_t unit = static_cast<char16_t>(va_arg(args, int));
    appendField(out, &unit, 1, d.left, d.width, -1);
}

// %d %i %u %x %X %o: the argument of the length modifier's type, widened to
// long long and formatted by the runtime with the directive's flags, width
// and precision.
bool appendInteger(std::u16string& out, const Directive& d, va_list& args) {
    const std::string& size = d.size;
    bool isSigned = d.conversion == u'd' || d.conversion == u'i';
    long long sv = 0;
    unsigned long long uv = 0;
    if (size == "ll" || size == "j") {
        if (isSigned)
            sv = va_arg(args, long long);
        else
            uv = va_arg(args, unsigned long long);
    } else if (size == "l") {
        if (isSigned)
            sv = va_arg(args, long);
        else
            uv = va_arg(args, unsigned long);
    } else if (size == "z" || size == "t") {
        if (isSigned)
            sv = static_cast<long long>(va_arg(args, ptrdiff_t));
        else
            uv = va_arg(args, size_t);
    } else {
        if (isSigned)
            sv = va_arg(args, int);
        else
            uv = va_arg(args, unsigned int);
        if (size == "h") {
            sv = static_cast<short>(sv);
            uv = static_cast<unsigned short>(uv);
        }
        if (size == "hh") {
            sv = static_cast<signed char>(sv);
            uv = static_cast<unsigned char>(uv);
        }
    }
    char directive[48], buf[160];
    std::snprintf(directive, sizeof directive, "%%%s%s%s%sll%c", d.flags.c_str(),
                  d.width >= 0 ? std::to_string(d.width).c_str() : "", d.precision >= 0 ? "." : "",
                  d.precision >= 0 ? std::to_string(d.precision).c_str() : "",
                  static_cast<char>(d.conversion));
    int n = isSigned ? std::snprintf(buf, sizeof buf, directive, sv)
                     : std::snprintf(buf, sizeof buf, directive, uv);
    if (n < 0) return false;
    if (static_cast<size_t>(n) < sizeof buf) {
        appendASCII(out, buf);
        return true;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    if (isSigned)
        std::snprintf(&big[0], big.size(), directive, sv);
    else
        std::snprintf(&big[0], big.size(), directive, uv);
    appendASCII(out, big.c_str());
    return true;
}

void appendPointer(std::u16string& out, const Directive& d, va_list& args) {
    char buf[32];
    std::snprintf(
        buf, sizeof buf, "0x%llx",
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
    appendField(out, std::u16string(buf, buf + std::strlen(buf)).c_str(), std::strlen(buf), d.left,
                d.width, -1);
}

// The text of one directive; false for %n and anything unknown.
bool appendDirective(std::u16string& out, const Directive& d, va_list& args) {
    switch (d.conversion) {
    case u'%': out.push_back(u'%'); return true;
    case u'@': appendObject(out, d, args); return true;
    case u's':
    case u'S': appendText(out, d, args); return true;
    case u'c':
    case u'C': appendCharacter(out, d, args); return true;
    case u'd':
    case u'i':
    case u'u':
    case u'x':
    case u'X':
    case u'o': return appendInteger(out, d, args);
    case u'p': appendPointer(out, d, args); return true;
    default: return false;
    }
}

}  // namespace

bool formatV(std::u16string& out, const char16_t* format, size_t length, va_list args) {
    // The helpers take the arguments by reference; a copy of our own is one
    // that can be referred to on every host (va_list is an array on some).
    va_list rest;
    va_copy(rest, args);
    detail::VaEnd end{rest};
    size_t i = 0;
    while (i < length) {
        char16_t c = format[i++];
        if (c != u'%') {
            out.push_back(c);
            continue;
        }
        Directive directive;
        if (!parseDirective(format, length, i, rest, directive) ||
            !appendDirective(out, directive, rest))
            return false;
    }
    return true;
}

}  // namespace zv
