// Zv's internals, shared by its own sources only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "zv.h"

namespace zv::detail {
// Ends a va_list however the function that started it is left.
struct VaEnd {
    va_list& args;
    ~VaEnd() { va_end(args); }
};

// The call stack of the caller as "module+0xoffset" texts
// (win32_callstack.cpp on Windows, posix_callstack.cpp on POSIX hosts).
List* captureCallStack();
size_t unitsLength16(const char16_t* s);
}  // namespace zv::detail
