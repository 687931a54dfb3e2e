// Zv: error objects, exceptions, raising and the assertion handler.
// Part of the framework that zv.h offers as a whole.
#pragma once

#include <cstdint>

#include "zv_collections.h"

namespace zv {

// ---------------------------------------------------------------- errors

class ZV_API Error : public Object {
public:
    static Error* withDomain(const char* domain, int32_t code, String* message,
                             Dictionary* userInfo);
    // A Win32 error with the system's text for it.
    static Error* win32(uint32_t code, String* path);
    String* domain() const { return domain_.get(); }
    int32_t code() const { return code_; }
    String* message() const { return message_.get(); }
    Dictionary* userInfo() const { return userInfo_.get(); }
    // Error Domain=D Code=N "message" UserInfo={...}, on one line.
    String* description() const override;

protected:
    ~Error() override;

private:
    Error() = default;
    Owned<String> domain_;
    int32_t code_ = 0;
    Owned<String> message_;
    Owned<Dictionary> userInfo_;
};

// ------------------------------------------------------------ exceptions

class ZV_API Exception : public Object {
public:
    // Records the call stack of the place where it is made.
    static Exception* withName(String* name, String* reason, Dictionary* userInfo);
    String* name() const { return name_.get(); }
    String* reason() const { return reason_.get(); }
    Dictionary* userInfo() const { return userInfo_.get(); }
    List* callStackSymbols() const { return callStack_.get(); }
    // Raises a new exception with the name and the formatted reason.
    [[noreturn]] static void raise(const char* name, const char* format, ...);
    [[noreturn]] static void raiseWithReason(const char* name, String* reason,
                                             Dictionary* userInfo);
    String* description() const override;  // name: reason
protected:
    ~Exception() override;

private:
    Exception() = default;
    Owned<String> name_;
    Owned<String> reason_;
    Owned<Dictionary> userInfo_;
    Owned<List> callStack_;
};

// Raises any framework object: an exception is thrown as Exception*,
// anything else as Object*. The raised object stays alive until the
// release scope that was innermost at the raise closes.
[[noreturn]] ZV_API void raise(Object* object);

// The assertion handler: raises "ZvInternalInconsistencyException" whose
// reason is the formatted message and whose user information names the
// function, the file and the line. Never returns.
[[noreturn]] ZV_API void assertionFailure(const char* function, const char* file, int line,
                                          const char* format, ...);

}  // namespace zv

// Raises through the assertion handler, naming the enclosing function.
#define ZV_ASSERT(condition, file, ...) ZV_ASSERT_IN(__func__, condition, file, __VA_ARGS__)

// The same for a function that must be named (inside a lambda, __func__ is
// "operator()").
#define ZV_ASSERT_IN(function, condition, file, ...) \
    do { \
        if (!(condition)) ::zv::assertionFailure(function, file, __LINE__, __VA_ARGS__); \
    } while (0)
