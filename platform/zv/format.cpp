// The format engine shared by every kind of format.
#include "internal.h"

#include <cstdio>
#include <cstring>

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

}  // namespace

bool formatV(std::u16string& out, const char16_t* format, size_t length, va_list args) {
    size_t i = 0;
    while (i < length) {
        char16_t c = format[i++];
        if (c != u'%') {
            out.push_back(c);
            continue;
        }
        if (i >= length) return false;
        // Flags, width, precision, length modifier, conversion. A flag
        // counts once however often it is written, so the directive rebuilt
        // for the runtime always fits its buffer.
        std::string flags;
        while (i < length && format[i] != 0 && format[i] < 0x80 &&
               std::strchr("-+ #0", static_cast<int>(format[i]))) {
            char flag = static_cast<char>(format[i++]);
            if (flags.find(flag) == std::string::npos) flags.push_back(flag);
        }
        bool left = flags.find('-') != std::string::npos;
        long width = -1, precision = -1;
        // A width or precision from an argument has the limit of a written
        // one: beyond it the text would take gigabytes.
        if (i < length && format[i] == u'*') {
            width = va_arg(args, int);
            if (width < -kMostUnits || width > kMostUnits) return false;
            if (width < 0) {
                left = true;
                if (flags.find('-') == std::string::npos) flags.push_back('-');
                width = -width;
            }
            ++i;
        } else {
            while (i < length && format[i] >= u'0' && format[i] <= u'9') {
                width = (width < 0 ? 0 : width) * 10 + (format[i++] - u'0');
                if (width > kMostUnits) return false;
            }
        }
        if (i < length && format[i] == u'.') {
            ++i;
            precision = 0;
            if (i < length && format[i] == u'*') {
                precision = va_arg(args, int);
                if (precision > kMostUnits) return false;
                if (precision < 0) precision = -1;
                ++i;
            } else {
                while (i < length && format[i] >= u'0' && format[i] <= u'9') {
                    precision = precision * 10 + (format[i++] - u'0');
                    if (precision > kMostUnits) return false;
                }
            }
        }
        std::string size;
        while (i < length && format[i] != 0 && format[i] < 0x80 &&
               std::strchr("hlzjt", static_cast<int>(format[i])) && size.size() < 2)
            size.push_back(static_cast<char>(format[i++]));
        if (i >= length) return false;
        char16_t conv = format[i++];

        switch (conv) {
        case u'%': out.push_back(u'%'); break;
        case u'@': {
            Object* object = va_arg(args, Object*);
            if (!object) {
                appendField(out, u"(null)", 6, left, width, precision);
            } else if (auto* string = dynamic_cast<String*>(object);
                       string && !dynamic_cast<MutableString*>(object)) {
                // An immutable string describes itself: no temporary needed.
                appendField(out, string->units(), string->length(), left, width, precision);
            } else {
                String* text = object->description();
                appendField(out, text ? text->units() : u"", text ? text->length() : 0, left, width,
                            precision);
            }
            break;
        }
        case u's':
        case u'S': {
            bool wide = conv == u'S' || size == "l";
            std::u16string text;
            if (wide) {
                const char16_t* s = va_arg(args, const char16_t*);
                if (!s)
                    text = u"(null)";
                else
                    text.assign(s, detail::unitsLength16(s));
            } else {
                const char* s = va_arg(args, const char*);
                if (!s) {
                    text = u"(null)";
                } else if (!detail::decodeUTF8Text(s, std::strlen(s), &text)) {
                    // Not UTF-8: take each byte as the character of that value.
                    text.clear();
                    for (const char* p = s; *p; ++p) text.push_back(static_cast<unsigned char>(*p));
                }
            }
            appendField(out, text.data(), text.size(), left, width, precision);
            break;
        }
        case u'c':
        case u'C': {
            char16_t unit = static_cast<char16_t>(va_arg(args, int));
            appendField(out, &unit, 1, left, width, -1);
            break;
        }
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            bool isSigned = conv == u'd' || conv == u'i';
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
            std::snprintf(
                directive, sizeof directive, "%%%s%s%s%sll%c", flags.c_str(),
                width >= 0 ? std::to_string(width).c_str() : "", precision >= 0 ? "." : "",
                precision >= 0 ? std::to_string(precision).c_str() : "", static_cast<char>(conv));
            int n = isSigned ? std::snprintf(buf, sizeof buf, directive, sv)
                             : std::snprintf(buf, sizeof buf, directive, uv);
            if (n < 0) return false;
            if (static_cast<size_t>(n) < sizeof buf) {
                appendASCII(out, buf);
            } else {
                std::string big(static_cast<size_t>(n) + 1, '\0');
                if (isSigned)
                    std::snprintf(&big[0], big.size(), directive, sv);
                else
                    std::snprintf(&big[0], big.size(), directive, uv);
                appendASCII(out, big.c_str());
            }
            break;
        }
        case u'p': {
            char buf[32];
            std::snprintf(
                buf, sizeof buf, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
            appendField(out, std::u16string(buf, buf + std::strlen(buf)).c_str(), std::strlen(buf),
                        left, width, -1);
            break;
        }
        default: return false;  // %n and anything unknown
        }
    }
    return true;
}

}  // namespace zv
