// Log output.
#include <cstdlib>
#include <memory>

#include "ketu.h"
#include "ysl.h"

using namespace zv;

static const char* const kSourceFile = "YSLog";

void YSL_LogUTF8(const char* text) {
    // KETU takes none for either and then writes nothing.
    std::unique_ptr<ketu_client, void (*)(ketu_client*)> client(ketu_open(nullptr, "YSLog", 0),
                                                                ketu_close);
    std::unique_ptr<ketu_msg, void (*)(ketu_msg*)> message(ketu_new(KETU_MSG_LOG), ketu_free);
    ketu_log(client.get(), message.get(), KETU_LEVEL_NOTICE, "%s", text);
}

void YSL_LogZv(const String* format, ...) {
    try {
        va_list args;
        va_start(args, format);
        String* made = nullptr;
        try {
            made = String::newWithFormatV(format, args);
        } catch (...) {
            va_end(args);
            throw;
        }
        va_end(args);
        Owned<String> string(made);

        // Declared after the string, so it is freed first on every way out.
        size_t size = String::maxUTF8Bytes(string->length()) + 1;
        std::unique_ptr<char, void (*)(void*)> bytes(static_cast<char*>(std::malloc(size)),
                                                     std::free);
        ZV_ASSERT(bytes, kSourceFile, "formattedStringBytes NULL in %s", "YSL_LogZv");
        size_t used = 0;
        // A lone surrogate (an argument can hold one) shows as U+FFFD: a
        // record is never cut short at it.
        string->getUTF8Bytes(0, string->length(), bytes.get(), size, &used, true);
        bytes.get()[used] = '\0';
        YSL_LogUTF8(bytes.get());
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
    Owned<String> string(String::newWithFormatVOrNone(format, args));
    if (!string) return;
    YSL_LogString(string.get());
}

void YSL_LogString(const String* string) {
    size_t bound = String::maxUTF8Bytes(string->length());
    if (bound == 0) return;
    std::unique_ptr<char, void (*)(void*)> bytes(static_cast<char*>(std::malloc(bound + 1)),
                                                 std::free);
    if (!bytes) return;  // nothing to write through; the caller goes on
    size_t used = 0;
    string->getUTF8Bytes(0, string->length(), bytes.get(), bound, &used, true);
    if (used != 0) {
        bytes.get()[used] = '\0';
        YSL_LogUTF8(bytes.get());
    }
}
