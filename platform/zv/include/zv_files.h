// Zv: the file manager, preferences and the process identity.
// Part of the framework that zv.h offers as a whole.
#pragma once

#include "zv_collections.h"

namespace zv {

// ---------------------------------------------------------- file manager

class ZV_API FileManager {
public:
    static FileManager* shared();
    // Relative sub-paths ('\' between components) of every file and folder
    // below path, at every depth; reparse points are listed but not entered.
    // A temporary list, or none when the folder cannot be listed.
    List* subpathsOfDirectory(const String* path) const;
};

// ------------------------------------------------------------ preferences
//
// One registry key per domain below HKCU\Software\Ostrel\Preferences;
// strings are REG_SZ, numbers REG_DWORD. The current application's domain is
// the program's file name.
class ZV_API Preferences {
public:
    static const char* const globalDomain;
    // The key's value as a boolean in the current application's domain.
    // *valid is false when the key is absent or holds no valid boolean
    // (a REG_DWORD, or one of true/yes/1/false/no/0 with case ignored).
    static bool appBoolean(const String* key, bool* valid);
    // A copy of the key's value in the domain (a String or a Number), which
    // the caller releases, or none.
    static Object* copyValue(const String* key, const String* domain);
    static bool setValue(const String* key, Object* value, const String* domain);
    static bool removeValue(const String* key, const String* domain);
};

// ------------------------------------------------------ process identity

class ZV_API Bundle : public Object {
public:
    // The main bundle: the program file of the process, or none.
    static Bundle* main();
    // The "BundleIdentifier" text of the program's version resource, or none.
    String* identifier() const { return identifier_.get(); }
    String* path() const { return path_.get(); }

private:
    Bundle() = default;
    Owned<String> identifier_;
    Owned<String> path_;
};

// The program's file name as UTF-8 (for instance "Dorvex.exe"), or none.
ZV_API const char* programName();

}  // namespace zv
