// Log level resolution.
#include "ysl.h"

using namespace zv;

namespace {

constexpr int32_t kUnresolved = 999;
int32_t logLevel = kUnresolved;

struct Word {
    const char* text;
    int32_t level;
};
const Word kWords[] = {{"true", 3}, {"yes", 3},  {"1", 3},     {"false", 0},   {"no", 0},
                       {"0", 0},    {"none", 0}, {"error", 1}, {"warning", 2}, {"debug", 3}};

int32_t levelForValue(Object* value) {
    // Only a string is compared with the words; any other value gives
    // nothing for its domain.
    auto* string = dynamic_cast<String*>(value);
    if (!string) return kUnresolved;
    static const std::vector<String*> words = [] {
        std::vector<String*> made;
        for (const Word& w : kWords) made.push_back(String::constant(w.text));
        return made;
    }();
    for (int row = 9; row >= 0; --row)
        if (string->isEqualIgnoringCase(words[row])) return kWords[row].level;
    return kUnresolved;
}

int32_t levelForDomain(String* domain) {
    static String* const key = String::constant("ShouldLog");
    static String* const message = String::constant("mervane key %@ in domain %@ is %@");
    Owned<Object> value(Preferences::copyValue(key, domain));
    YSL_LogFormat(message, key, domain, value.get());
    if (!value) return kUnresolved;
    return levelForValue(value.get());
}

}  // namespace

void YSL_SetLogLevel(int32_t level) { logLevel = level; }

int32_t YSL_GetLogLevel() {
    if (logLevel != kUnresolved) return logLevel;
    if (Bundle* bundle = Bundle::main()) {
        String* identifier = bundle->identifier();
        logLevel = identifier ? levelForDomain(identifier) : kUnresolved;
    }
    if (logLevel == kUnresolved) {
        const char* name = programName();
        // Over the name's bytes, not copied.
        String* domain =
            name ? String::withUTF8NoCopy(name, std::char_traits<char>::length(name)) : nullptr;
        logLevel = domain ? levelForDomain(domain) : kUnresolved;
    }
    if (logLevel == kUnresolved) logLevel = 0;
    return logLevel;
}
