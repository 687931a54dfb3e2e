// Preferences in the registry: one key per domain below
// HKCU\Software\Ostrel\Preferences.
#include "internal.h"

#include <windows.h>

#include "win32.h"

namespace zv {

const char* const Preferences::globalDomain = ".GlobalPreferences";

namespace {

// The registry path of a domain, or empty for a name that is no valid
// domain (empty, or one that would name another key).
std::u16string domainKey(const String* domain) {
    if (!domain || domain->length() == 0) return {};
    std::u16string name(domain->units(), domain->length());
    // A backslash would lead into a key further down, and the registry calls would end the path at
    // a NUL and so open a different key.
    if (name.find(u'\\') != std::u16string::npos || name.find(u'\0') != std::u16string::npos)
        return {};
    return u"Software\\Ostrel\\Preferences\\" + name;
}

// A domain's registry path as the wide text the registry calls take.
const wchar_t* asWide(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

}  // namespace

// The caller owns the object returned. Null stands for a bad domain, a missing value and a type
// other than the ones handled below.
Object* Preferences::copyValue(const String* key, const String* domain) {
    std::u16string path = domainKey(domain);
    if (path.empty() || !key) return nullptr;
    win32::RegistryKey k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, asWide(path), 0, KEY_QUERY_VALUE, k.receive()) !=
        ERROR_SUCCESS)
        return nullptr;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(k.get(), key->wideChars(), nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
        return nullptr;
    // The extra unit keeps the buffer non-empty even for a value of zero bytes, so the second
    // query always gets a real pointer.
    std::vector<BYTE> data(size + sizeof(wchar_t));
    if (RegQueryValueExW(k.get(), key->wideChars(), nullptr, &type, data.data(), &size) !=
        ERROR_SUCCESS)
        return nullptr;
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD v;
        memcpy(&v, data.data(), sizeof v);
        return Number::create(static_cast<int32_t>(v));
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // The stored size counts terminators, which are stripped below: "ab" stored in 6 bytes is
        // 3 units and comes back as 2. Text of type REG_EXPAND_SZ is returned with its variables
        // unexpanded.
        size_t units = size / sizeof(char16_t);
        const auto* text = reinterpret_cast<const char16_t*>(data.data());
        while (units && text[units - 1] == 0) --units;
        return String::createWithUnits(text, units);
    }
    return nullptr;
}

bool Preferences::setValue(const String* key, Object* value, const String* domain) {
    std::u16string path = domainKey(domain);
    if (path.empty() || !key || !value) return false;
    win32::RegistryKey k;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, asWide(path), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        k.receive(), nullptr) != ERROR_SUCCESS)
        return false;
    if (auto* n = dynamic_cast<Number*>(value)) {
        // A number is stored as its 32-bit integer value, and copyValue turns the same bits back
        // into a signed number.
        DWORD v = static_cast<DWORD>(n->int32Value());
        return RegSetValueExW(k.get(), key->wideChars(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
    }
    if (auto* s = dynamic_cast<String*>(value)) {
        // The size is in bytes and includes the terminator, which wideChars() supplies: "abc"
        // takes (3 + 1) * 2 = 8 bytes.
        return RegSetValueExW(k.get(), key->wideChars(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(s->wideChars()),
                              static_cast<DWORD>((s->length() + 1) * sizeof(wchar_t))) ==
               ERROR_SUCCESS;
    }
    return false;
}

bool Preferences::removeValue(const String* key, const String* domain) {
    std::u16string path = domainKey(domain);
    if (path.empty() || !key) return false;
    win32::RegistryKey k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, asWide(path), 0, KEY_SET_VALUE, k.receive()) !=
        ERROR_SUCCESS)
        return false;
    // A value that does not exist gives false too, just as a missing domain key does above.
    return RegDeleteValueW(k.get(), key->wideChars()) == ERROR_SUCCESS;
}

// Looks in the domain named after the program. A false result alone is ambiguous; *valid tells a
// stored false from a value that is missing or not understood.
bool Preferences::appBoolean(const String* key, bool* valid) {
    if (valid) *valid = false;
    // Made once: this is read before any release scope is open.
    static String* const domain = programName() ? String::constant(programName()) : nullptr;
    // copyValue hands over a reference, which this holder releases on every return. A null domain,
    // when the program has no name, simply finds nothing.
    Owned<Object> value(copyValue(key, domain));
    if (!value) return false;
    if (auto* n = dynamic_cast<Number*>(value.get())) {
        if (valid) *valid = true;
        // Any number except 0 counts as true, so 2 and -1 do as well.
        return n->int32Value() != 0;
    }
    auto* s = dynamic_cast<String*>(value.get());
    if (!s) return false;
    // The words are made on the first call that meets a text value and kept from then on. Case
    // does not matter: "YES" matches "yes" and gives true.
    static const struct {
        String* word;
        bool value;
    } words[] = {
        {String::constant("true"), true}, {String::constant("yes"), true},
        {String::constant("1"), true},    {String::constant("false"), false},
        {String::constant("no"), false},  {String::constant("0"), false},
    };
    for (const auto& word : words) {
        if (s->isEqualIgnoringCase(word.word)) {
            if (valid) *valid = true;
            return word.value;
        }
    }
    return false;
}

}  // namespace zv
