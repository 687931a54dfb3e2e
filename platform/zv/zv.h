// Zv: the object framework and core library that Dorvex and its sync
// library stand on.
//
// What it offers:
//  - reference-counted objects; temporary objects belong to the innermost
//    open release scope of the thread;
//  - strings of UTF-16 text (over a caller's units or UTF-8 bytes without
//    copying, copies, formats, paths, UTF-8 forms), numbers, dictionaries,
//    lists, zero-filled byte buffers, error objects;
//  - exceptions with a name, a reason, user information and the call-stack
//    symbols, raised as C++ exceptions of pointer type (catch zv::Exception*
//    for framework exceptions, zv::Object* for any other framework object);
//  - the assertion handler;
//  - the shared file manager's listing, writing a string to a file,
//    preferences, and the process identity (Win32-facing, in files of their
//    own; the rest is portable C++).
//
// Naming rules: functions whose name begins with "create", "copy" or "new"
// hand the caller a reference that it must release; every other function
// that makes an object gives a temporary one.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32) && !defined(ZV_STATIC)
#ifdef ZV_BUILDING
#define ZV_API __declspec(dllexport)
#else
#define ZV_API __declspec(dllimport)
#endif
#else
#define ZV_API
#endif

namespace zv {

class String;
class List;
class Dictionary;

enum class Ordering { Ascending = -1, Same = 0, Descending = 1 };

// ---------------------------------------------------------------- objects

class ZV_API Object {
public:
    Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Object* retain();
    void release();
    // Hands one reference to the innermost open release scope of the thread.
    // Without an open scope the object is leaked on purpose, never freed
    // early; that is a programming fault, not a crash.
    Object* autorelease();
    long retainCount() const;

    // The textual description, as a temporary string.
    virtual String* description() const;

protected:
    virtual ~Object();

private:
    long refs_;
};

template <typename T>
T* autoreleased(T* object) {
    if (object) object->autorelease();
    return object;
}

// Gives up a reference when it goes: for the "create"/"copy" results.
template <typename T>
class Owned {
public:
    explicit Owned(T* object = nullptr) : object_(object) {}
    ~Owned() { if (object_) object_->release(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
private:
    T* object_;
};

// ---------------------------------------------------------- release scopes

// Scopes nest per thread. Closing a scope first closes every scope opened
// above it and still open, so a scope that an exception left open goes
// with the enclosing one.
class ZV_API ReleaseScope {
public:
    // The new innermost scope of the calling thread, or none.
    static ReleaseScope* open();
    // Frees (releases) every object handed to this scope, and to the scopes
    // above it, then the scope itself.
    void close();
    // Number of scopes open on the calling thread.
    static size_t depth();

private:
    ReleaseScope() = default;
    ~ReleaseScope() = default;
    std::vector<Object*> objects_;
    friend class Object;
};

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
    static String* withUTF8(const char* text);   // none for invalid UTF-8
    static String* withUTF16(const std::u16string& text);
    static String* withWide(const wchar_t* text);  // NUL-terminated
    // Formats: see formatV below. createWithFormatV returns none when the
    // text cannot be made (also when a description raised); the others
    // raise then.
    static String* withFormat(const char* format, ...);
    static String* withFormatV(const char* format, va_list args);
    static String* withFormat(const String* format, ...);
    static String* withFormatV(const String* format, va_list args);
    static String* createWithFormatV(const String* format, va_list args);
    static String* newWithFormatV(const String* format, va_list args);
    // A string that is never freed, for constants that live for the run.
    static String* constant(const char* utf8);

    String* appendingFormat(const char* format, ...) const;
    String* appendingString(const String* other) const;
    // Joins components with exactly one '\' between them. An empty string
    // gives the component alone.
    String* appendingPathComponent(const String* component) const;

    size_t length() const;                 // in UTF-16 units
    const char16_t* units() const;         // not NUL-terminated
    char16_t unitAt(size_t index) const;
    // NUL-terminated UTF-16, owned by the string.
    const wchar_t* wideChars() const;
    // NUL-terminated UTF-8, owned by the string; none when the text holds a
    // lone surrogate.
    const char* utf8() const;
    std::string utf8String() const;        // empty for a lone surrogate
    // The most UTF-8 bytes that `length` units can need; 0 only for 0.
    static size_t maxUTF8Bytes(size_t length);
    // Converts units [start, start+count) to UTF-8 into buf, at most max
    // bytes, stopping before a character that does not fit or that has no
    // UTF-8 form (no replacement). Returns the units converted; *used gets
    // the bytes written.
    size_t getUTF8Bytes(size_t start, size_t count, char* buf, size_t max,
                        size_t* used) const;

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
    mutable std::u16string wide_;          // NUL-terminated copy
    mutable std::string utf8_;
    mutable int utf8State_ = 0;            // 0 not made, 1 made, 2 impossible
};

// A string that grows in place: appending costs the appended text only.
class ZV_API MutableString : public String {
public:
    static MutableString* withCapacity(size_t units);
    void appendFormat(const char* format, ...);
    void appendFormatV(const char* format, va_list args);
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
ZV_API bool formatV(std::u16string& out, const char16_t* format, size_t length,
                    va_list args);

// ------------------------------------------------------------------ numbers

class ZV_API Number : public Object {
public:
    static Number* withInt32(int32_t value);
    static Number* create(int32_t value);
    int32_t int32Value() const { return value_; }
    String* description() const override;
private:
    explicit Number(int32_t value) : value_(value) {}
    int32_t value_;
};

// ----------------------------------------------------------- collections

class ZV_API List : public Object {
public:
    static List* list();                           // temporary
    static List* withObjects(const std::vector<Object*>& objects);
    size_t count() const { return items_.size(); }
    Object* at(size_t index) const;                // none when out of range
    void add(Object* object);
    using Comparator = Ordering (*)(Object* a, Object* b, void* context);
    // A new sorted (stable) copy, temporary.
    List* sortedUsing(Comparator compare, void* context) const;
    // Visits each element in order. Changing the list during the walk
    // raises "ZvCollectionMutatedException".
    void forEach(const std::function<void(Object*)>& visit) const;
    String* description() const override;
protected:
    ~List() override;
private:
    List() = default;
    std::vector<Object*> items_;
    unsigned long mutations_ = 0;
};

class ZV_API Dictionary : public Object {
public:
    static Dictionary* withCapacity(size_t capacity);   // temporary, mutable
    void set(String* key, Object* value);    // copies the key's text
    Object* get(const String* key) const;    // none when absent
    size_t count() const { return items_.size(); }
    // The keys, in plain order, as a temporary list.
    List* keys() const;
    // {key = value; ...}: keys in plain order, strings quoted and escaped,
    // so that the description stays on one line.
    String* description() const override;
protected:
    ~Dictionary() override;
private:
    Dictionary() = default;
    // Transparent comparison: lookups need no copy of the key.
    std::map<std::u16string, std::pair<String*, Object*>, std::less<>> items_;
};

class ZV_API Data : public Object {
public:
    static Data* withZeroedLength(size_t length);   // none when out of memory
    size_t length() const { return bytes_.size(); }
    void* mutableBytes() { return bytes_.empty() ? nullptr : bytes_.data(); }
    const void* bytes() const { return bytes_.data(); }
    String* description() const override;
private:
    Data() = default;
    std::vector<unsigned char> bytes_;
};

// ---------------------------------------------------------------- errors

class ZV_API Error : public Object {
public:
    static Error* withDomain(const char* domain, int32_t code,
                             String* message, Dictionary* userInfo);
    // A Win32 error with the system's text for it.
    static Error* win32(uint32_t code, String* path);
    String* domain() const { return domain_; }
    int32_t code() const { return code_; }
    String* message() const { return message_; }
    Dictionary* userInfo() const { return userInfo_; }
    // Error Domain=D Code=N "message" UserInfo={...}, on one line.
    String* description() const override;
protected:
    ~Error() override;
private:
    Error() = default;
    String* domain_ = nullptr;
    int32_t code_ = 0;
    String* message_ = nullptr;
    Dictionary* userInfo_ = nullptr;
};

// ------------------------------------------------------------ exceptions

class ZV_API Exception : public Object {
public:
    // Records the call stack of the place where it is made.
    static Exception* withName(String* name, String* reason,
                               Dictionary* userInfo);
    String* name() const { return name_; }
    String* reason() const { return reason_; }
    Dictionary* userInfo() const { return userInfo_; }
    List* callStackSymbols() const { return callStack_; }
    // Raises a new exception with the name and the formatted reason.
    [[noreturn]] static void raise(const char* name, const char* format, ...);
    [[noreturn]] static void raiseWithReason(const char* name, String* reason,
                                             Dictionary* userInfo);
    String* description() const override;   // name: reason
protected:
    ~Exception() override;
private:
    Exception() = default;
    String* name_ = nullptr;
    String* reason_ = nullptr;
    Dictionary* userInfo_ = nullptr;
    List* callStack_ = nullptr;
};

// Raises any framework object: an exception is thrown as Exception*,
// anything else as Object*. The raised object stays alive until the
// release scope that was innermost at the raise closes.
[[noreturn]] ZV_API void raise(Object* object);

// The assertion handler: raises "ZvInternalInconsistencyException" whose
// reason is the formatted message and whose user information names the
// function, the file and the line. Never returns.
[[noreturn]] ZV_API void assertionFailure(const char* function,
                                          const char* file, int line,
                                          const char* format, ...);

// ---------------------------------------------------------- file manager

class ZV_API FileManager {
public:
    static FileManager* shared();
    // Relative sub-paths ('\' between components) of every file and folder
    // below path, at every depth; reparse points are listed but not entered.
    // A temporary list, or none when the folder cannot be listed.
    List* subpathsOfDirectory(const String* path) const;
};

// ------------------------------------------------------------ preferences
//
// One registry key per domain below HKCU\Software\Ostrel\Preferences;
// strings are REG_SZ, numbers REG_DWORD. The current application's domain is
// the program's file name.
class ZV_API Preferences {
public:
    static const char* const globalDomain;
    // The key's value as a boolean in the current application's domain.
    // *valid is false when the key is absent or holds no valid boolean
    // (a REG_DWORD, or one of true/yes/1/false/no/0 with case ignored).
    static bool appBoolean(const String* key, bool* valid);
    // A copy of the key's value in the domain (a String or a Number), which
    // the caller releases, or none.
    static Object* copyValue(const String* key, const String* domain);
    static bool setValue(const String* key, Object* value,
                         const String* domain);
    static bool removeValue(const String* key, const String* domain);
};

// ------------------------------------------------------ process identity

class ZV_API Bundle : public Object {
public:
    // The main bundle: the program file of the process, or none.
    static Bundle* main();
    // The "BundleIdentifier" text of the program's version resource, or none.
    String* identifier() const { return identifier_; }
    String* path() const { return path_; }
private:
    Bundle() = default;
    String* identifier_ = nullptr;
    String* path_ = nullptr;
};

// The program's file name as UTF-8 (for instance "Dorvex.exe"), or none.
ZV_API const char* programName();

// --------------------------------------------------------------- internals

namespace detail {
// The call stack of the caller as "module+0xoffset" texts; the Win32 part
// walks the stack, other builds give an empty list.
List* captureCallStack();
bool decodeUTF8Text(const char* bytes, size_t length, std::u16string* out);
size_t unitsLength16(const char16_t* s);
}  // namespace detail

}  // namespace zv

#define ZV_ASSERT(condition, file, ...)                                      \
    do {                                                                     \
        if (!(condition))                                                    \
            ::zv::assertionFailure(__func__, file, __LINE__, __VA_ARGS__);   \
    } while (0)
