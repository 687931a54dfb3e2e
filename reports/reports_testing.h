// What the reports' unit tests may replace; nothing else includes this.
#pragma once

#include <windows.h>

namespace reports {
// The size query of GetFileVersion. Only a unit test replaces it, for the
// one answer Wine cannot give (ERROR_RESOURCE_TYPE_NOT_FOUND).
extern DWORD(WINAPI* getFileVersionInfoSize)(LPCWSTR file, LPDWORD handle);
}  // namespace reports
