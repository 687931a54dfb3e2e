// Zv: strings and formats.
// Part of the framework that zv.h offers as a whole.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>

#include "zv_objects.h"

namespace zv {

// ------------------------------------------------------------------ strings

class ZV_API String : public Object {
public:
    // Over a caller's units or bytes: nothing is copied and nothing freed;
    // the caller keeps them unchanged while the string lives.
    static String* withUnitsNoCopy(const char16_t* units, size_t length);
    static String* withUTF8NoCopy(const char* bytes, size_t length);
    // Copies.
    static String* withUnits(const char16_t* units, size_t length);
    static String* createWithUnits(const char16_t* units, size_t length);
    // A reference to the same text that no later change can reach: this
    // string itself when its units are its own and immutable, otherwise a
    // new copy. The caller releases it.
    String* copy() const;
    static String* withUTF8(const char* text);  // none for invalid UTF-8
    static String* withUTF16(const std::u16string& text);
    static String* withWide(const wchar_t* text);  // NUL-terminated
    // Formats: see formatV below. newWithFormatVOrNone returns none when
    // the text cannot be made (also when a description raised); the others
    // raise then.
    static String* withFormat(const char* format, ...);
    static String* withFormatV(const char* format, va_list args);
    static String* withFormat(const String* format, ...);
    static String* withFormatV(const String* format, va_list args);
    static String* newWithFormatV(const String* format, va_list args);
    static String* newWithFormatVOrNone(const String* format, va_list args);
    // A string that is never freed, for constants that live for the run.
    static String* constant(const char* utf8);

    String* appendingFormat(const char* format, ...) const;
    String* appendingString(const String* other) const;
    // Joins components with exactly one '\' between them. An empty string
    // gives the component alone.
    String* appendingPathComponent(const String* component) const;

    size_t length() const;  // in UTF-16 units
    const char16_t* units() const;  // not NUL-terminated
    char16_t unitAt(size_t index) const;
    // NUL-terminated UTF-16, owned by the string and valid while the string
    // is unchanged.
    const wchar_t* wideChars() const;
    // NUL-terminated UTF-8, owned by the string; none when the text holds a
    // lone surrogate.
    const char* utf8() const;
    std::string utf8String() const;  // empty for a lone surrogate
    // The most UTF-8 bytes that `length` units can need; 0 only for 0.
    static size_t maxUTF8Bytes(size_t length);
    // Converts units [start, start+count) to UTF-8 into buf, at most max
    // bytes, stopping before a character that does not fit or that has no
    // UTF-8 form (a lone surrogate), or, with `replace`, writing U+FFFD for
    // that one. Returns the units converted; *used gets the bytes written.
    size_t getUTF8Bytes(size_t start, size_t count, char* buf, size_t max, size_t* used,
                        bool replace = false) const;

    // Plain comparison by UTF-16 code unit, no locale.
    Ordering compare(const String* other) const;
    bool isEqualIgnoringCase(const String* other) const;

    // Writes the text as UTF-8 without a byte-order mark. Not atomic: the
    // file is opened at its path and replaced. No folder is made. On failure
    // returns false and, when asked, a temporary error object.
    enum class Encoding { UTF8 };
    bool writeToFile(const String* path, bool atomically, Encoding encoding,
                     class Error** error) const;

    String* description() const override;

protected:
    String() = default;
    ~String() override = default;
    friend class MutableString;
    void materialize() const;
    // A new string (one reference, the caller's) that takes over units.
    static String* adopt(std::u16string&& units);

    mutable std::u16string owned_;
    const char16_t* borrowedUnits_ = nullptr;
    size_t borrowedLength_ = 0;
    const char* borrowedUTF8_ = nullptr;  // decoded into owned_ on first use
    size_t borrowedUTF8Length_ = 0;
    mutable bool utf8Decoded_ = false;
    // The forms made from the text on first use. Most strings never need
    // them, so a string carries one pointer for them, not two empty texts.
    struct Forms {
        std::u16string wide;  // NUL-terminated copy of borrowed units
        std::string utf8;
        // Whether utf8 is made; a text with a lone surrogate has no UTF-8 form.
        enum class UTF8State { NotMade, Made, Impossible } utf8State = UTF8State::NotMade;
    };
    Forms& forms() const;
    mutable std::unique_ptr<Forms> forms_;
};

// A string that grows in place: appending costs the appended text only.
class ZV_API MutableString : public String {
public:
    static MutableString* withCapacity(size_t units);
    void appendFormat(const char* format, ...);
    void appendFormatV(const char* format, va_list args);
    void clear();  // empty again, keeping its room

private:
    MutableString() = default;
    void invalidate();
};

// -------------------------------------------------------------- formats
//
// One engine for every format. Directives: %@ (an object's description,
// "(null)" for none), %s (8-bit text, read as UTF-8), %S and %ls (UTF-16
// text), %c, %d %i %u %x %X %o with the h, l, ll and z length modifiers,
// flags, width and precision as the C runtime's print has them, and %%.
// An unknown directive makes the format fail (none from the "create" forms,
// an exception from the others).
ZV_API bool formatV(std::u16string& out, const char16_t* format, size_t length, va_list args);

}  // namespace zv
