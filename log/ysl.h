// The log facility: formatted messages to the system log (KETU), facility
// "YSLog", level 5, no level filter; and the process-wide log level.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zv.h"

// Formats with a framework format and writes one message. Never lets an
// exception out: whatever goes wrong, "YSL_LogZv failed" is written instead.
void YSL_LogZv(const zv::String* format, ...);
// Formats with a core-library format and writes one message; nothing when
// the text cannot be made or is empty.
void YSL_LogFormat(const zv::String* format, ...);
void YSL_LogFormatV(const zv::String* format, va_list args);
// Writes a finished string; nothing for an empty one.
void YSL_LogString(const zv::String* string);
// Writes one NUL-terminated UTF-8 text as one system log message.
void YSL_LogUTF8(const char* text);

// The log level: 0 none, 1 error, 2 warning, 3 debug. Resolved on first
// request from the preference "ShouldLog" (the main bundle's domain, then
// the program's); 999 is the unresolved level.
void YSL_SetLogLevel(int32_t level);
int32_t YSL_GetLogLevel();
