// Test support for GoogleTest programs: the core (core.h) and what needs
// the test framework itself.
#pragma once

#include "core.h"

#include <string>

namespace support {

// tempFolder for the running test: %TEMP%\<kind>-<test name>-<pid>.
std::wstring testFolder(const std::wstring& kind, bool make = true);

}  // namespace support
