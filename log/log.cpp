// Log output.
#include <cstdlib>

#include "ketu.h"
#include "ysl.h"

using namespace zv;

static const char* const kSourceFile = "YSLog";

void YSL_LogUTF8(const char* text) {
    ketu_client* client = ketu_open(nullptr, "YSLog", 0);
    ketu_msg* message = ketu_new(0);
    ketu_log(client, message, 5, "%s", text);
    ketu_free(message);
    ketu_close(client);
}

void YSL_LogZv(const String* format, ...) {
    try {
        va_list args;
        va_start(args, format);
        String* string = nullptr;
        try {
            string = String::newWithFormatV(format, args);
        } catch (...) {
            va_end(args);
            throw;
        }
        va_end(args);

        char* bytes = nullptr;
        try {
            // No string without raising: one empty message.
            size_t size = (string ? String::maxUTF8Bytes(string->length()) : 0) + 1;
            bytes = static_cast<char*>(std::malloc(size));
            ZV_ASSERT(bytes, kSourceFile, "formattedStringBytes NULL in %s", "YSL_LogZv");
            size_t used = 0;
            if (string) string->getUTF8Bytes(0, string->length(), bytes, size, &used);
            bytes[used] = '\0';
            YSL_LogUTF8(bytes);
        } catch (...) {
            std::free(bytes);
            if (string) string->release();
            throw;
        }
        std::free(bytes);
        if (string) string->release();
    } catch (...) {
        YSL_LogUTF8("YSL_LogZv failed");
    }
}

void YSL_LogFormat(const String* format, ...) {
    va_list args;
    va_start(args, format);
    YSL_LogFormatV(format, args);
    va_end(args);
}

void YSL_LogFormatV(const String* format, va_list args) {
    String* string = String::createWithFormatV(format, args);
    if (!string) return;
    YSL_LogString(string);
    string->release();
}

void YSL_LogString(const String* string) {
    size_t bound = String::maxUTF8Bytes(string->length());
    if (bound == 0) return;
    char* bytes = static_cast<char*>(std::malloc(bound + 1));
    if (!bytes) return;   // nothing to write through; the caller goes on
    size_t used = 0;
    string->getUTF8Bytes(0, string->length(), bytes, bound, &used);
    if (used != 0) {
        bytes[used] = '\0';
        YSL_LogUTF8(bytes);
    }
    std::free(bytes);
}
