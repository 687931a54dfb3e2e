// Preferences as the framework stores them: one registry key per domain.
#include <stdexcept>

#include "core.h"
#include "zv.h"

namespace support {

// The path is relative: the functions below open it under HKEY_CURRENT_USER. The domain is
// appended unchanged, so ".GlobalPreferences" gives
// Software\Ostrel\Preferences\.GlobalPreferences.
std::wstring preferenceKey(const std::wstring& domain) {
    return L"Software\\Ostrel\\Preferences\\" + domain;
}

namespace {
// Counts two bytes for each UTF-16 unit and two for the NUL, so "YES" gives 8 bytes.
std::string wordBytes(const std::wstring& word) {
    // The text and its terminating NUL, as REG_SZ holds it.
    return std::string(reinterpret_cast<const char*>(word.c_str()), (word.size() + 1) * 2);
}
std::string numberBytes(DWORD number) {
    return std::string(reinterpret_cast<const char*>(&number), sizeof number);
}
}  // namespace

ScopedPreference::ScopedPreference(const std::wstring& domain, const std::wstring& key,
                                   const std::wstring& word)
    : ScopedPreference(domain, key, REG_SZ, wordBytes(word)) {}

ScopedPreference::ScopedPreference(const std::wstring& domain, const std::wstring& key,
                                   DWORD number)
    : ScopedPreference(domain, key, REG_DWORD, numberBytes(number)) {}

// Both public constructors end here. The old value is saved before the new one is written, because
// the destructor has nothing else to restore from.
ScopedPreference::ScopedPreference(const std::wstring& domain, const std::wstring& key, DWORD type,
                                   const std::string& bytes)
    : path_(preferenceKey(domain)), key_(key) {
    win32::RegistryKey k;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        k.receive(), &disposition) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the preference domain " + utf8(domain));
    // RegCreateKeyExW opens an existing key as readily as it makes one, and only the disposition
    // tells which. The destructor may delete the key only if it was made here.
    keyMade_ = disposition == REG_CREATED_NEW_KEY;
    DWORD size = 0;
    // The first query passes no buffer and yields just the type and size; the second fills the
    // buffer made to that size. A missing value fails the first and leaves hadValue_ unset.
    if (RegQueryValueExW(k.get(), key_.c_str(), nullptr, &oldType_, nullptr, &size) ==
        ERROR_SUCCESS) {
        oldBytes_.resize(size);
        hadValue_ =
            RegQueryValueExW(k.get(), key_.c_str(), nullptr, &oldType_,
                             reinterpret_cast<BYTE*>(&oldBytes_[0]), &size) == ERROR_SUCCESS;
        oldBytes_.resize(size);
    }
    if (RegSetValueExW(k.get(), key_.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size())) != ERROR_SUCCESS)
        throw std::runtime_error("cannot set the preference " + utf8(key) + " of " + utf8(domain));
}

// Two of these on the same value must be destroyed in reverse order of making, as nested scopes
// do, or the earlier test value comes back instead of the original.
ScopedPreference::~ScopedPreference() {
    win32::RegistryKey k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_ALL_ACCESS, k.receive()) !=
        ERROR_SUCCESS)
        return;
    // The value goes back with its old type as well as its bytes, so a REG_DWORD replaced by a
    // word is a REG_DWORD again. A key that held a value was not made here, so it stays.
    if (hadValue_) {
        RegSetValueExW(k.get(), key_.c_str(), 0, oldType_,
                       reinterpret_cast<const BYTE*>(oldBytes_.data()),
                       static_cast<DWORD>(oldBytes_.size()));
        return;
    }
    RegDeleteValueW(k.get(), key_.c_str());
    // Something else may have written to the new key in the meantime, so it is deleted only when
    // no subkeys and no values are left.
    DWORD subKeys = 0, values = 0;
    if (keyMade_ &&
        RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        subKeys == 0 && values == 0) {
        // Closed first, since a deleted registry key lingers until its last handle is closed.
        k.reset();
        RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
    }
}

// Takes the domain's subkeys and values with it. The result is ignored, so a domain that does not
// exist is no error.
void removePreferenceDomain(const std::wstring& domain) {
    RegDeleteTreeW(HKEY_CURRENT_USER, preferenceKey(domain).c_str());
}

// Reads through zv::Preferences, not the registry directly, and turns a value of whatever type
// into text by its description. When the preference is absent it returns false and leaves *value
// as it was.
bool readPreference(const std::string& domain, const std::string& key, std::string* value) {
    zv::ReleaseScopeGuard scope;
    zv::Owned<zv::Object> v(zv::Preferences::copyValue(zv::String::withUTF8(key.c_str()),
                                                       zv::String::withUTF8(domain.c_str())));
    if (v) *value = v->description()->utf8String();
    return static_cast<bool>(v);
}

// The rows keep the order of the two command tables below: row 6, for example, is
// com.ostrel.Hexlow in all three. The -g of the commands' row 0 stands here as .GlobalPreferences.
const SyncPreference kSyncPreferences[9] = {
    {".GlobalPreferences", "BrindelLogLevel", "All"},
    {"com.ostrel.Quenmoor.client.exe", "ShouldLog", "YES"},
    {"Pendrick.exe", "ShouldLog", "YES"},
    {"com.ostrel.Fenlar.client.exe", "ShouldLog", "YES"},
    {"com.ostrel.Tovrika.client.exe", "ShouldLog", "YES"},
    {"com.ostrel.Ambrix.client.exe", "ShouldLog", "YES"},
    {"com.ostrel.Hexlow", "LogLevel", "8"},
    {"com.gruvo.go.sync.client.exe", "ShouldLog", "YES"},
    {"com.ostrel.Plumwick.client.exe", "ShouldLog", "YES"},
};

// Spelling differs between rows: the first says mervane without .exe, and the Hexlow row has two
// spaces before the 8. Text put together from kSyncPreferences would therefore not match these
// strings exactly.
const char* const kLoggingOnCommands[9] = {
    "mervane write -g BrindelLogLevel All",
    "mervane.exe write com.ostrel.Quenmoor.client.exe ShouldLog YES",
    "mervane.exe write Pendrick.exe ShouldLog YES",
    "mervane.exe write com.ostrel.Fenlar.client.exe ShouldLog YES",
    "mervane.exe write com.ostrel.Tovrika.client.exe ShouldLog YES",
    "mervane.exe write com.ostrel.Ambrix.client.exe ShouldLog YES",
    "mervane.exe write com.ostrel.Hexlow LogLevel  8",
    "mervane.exe write com.gruvo.go.sync.client.exe ShouldLog YES",
    "mervane.exe write com.ostrel.Plumwick.client.exe ShouldLog YES"};
const char* const kLoggingOffCommands[9] = {
    "mervane.exe delete -g BrindelLogLevel",
    "mervane.exe delete com.ostrel.Quenmoor.client.exe ShouldLog",
    "mervane.exe delete Pendrick.exe ShouldLog",
    "mervane.exe delete com.ostrel.Fenlar.client.exe ShouldLog",
    "mervane.exe delete com.ostrel.Tovrika.client.exe ShouldLog",
    "mervane.exe delete com.ostrel.Ambrix.client.exe ShouldLog",
    "mervane.exe delete com.ostrel.Hexlow LogLevel",
    "mervane.exe delete com.gruvo.go.sync.client.exe ShouldLog",
    "mervane.exe delete com.ostrel.Plumwick.client.exe ShouldLog"};

std::string syncPreferencesNow() {
    std::string out;
    for (const SyncPreference& p : kSyncPreferences) {
        std::string value;
        out += std::string(p.domain) + " " + p.key +
               (readPreference(p.domain, p.key, &value) ? " = " + value : " absent") + "\n";
    }
    return out;
}

}  // namespace support
