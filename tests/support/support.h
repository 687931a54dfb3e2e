// Test support for GoogleTest programs: the core (core.h) and what needs
// the test framework itself.
#pragma once

#include "core.h"

#include <string>

namespace support {

// Replaces a hook (a function pointer of the system's) for its lifetime.
template <typename T>
class ScopedReplacement {
public:
    ScopedReplacement(T& hook, T replacement) : hook_(hook), saved_(hook) { hook_ = replacement; }
    ~ScopedReplacement() { hook_ = saved_; }
    ScopedReplacement(const ScopedReplacement&) = delete;
    ScopedReplacement& operator=(const ScopedReplacement&) = delete;

private:
    T& hook_;
    T saved_;
};

// tempFolder for the running test: %TEMP%\<kind>-<test name>-<pid>.
std::wstring testFolder(const std::wstring& kind, bool make = true);

}  // namespace support
