#include <new>

#include "reports.h"

using namespace zv;

static const char* const kSourceFile = "Dorvex-windows";

Ordering CompareKeys(Object* first, Object* second, void*) {
    return static_cast<String*>(first)->compare(static_cast<String*>(second));
}

void WriteDictionaryToFile(String* reportName, const wchar_t* resultsPath, Dictionary* dictionary) {
    String* folder = resultsPath
                         ? String::withUnitsNoCopy(reinterpret_cast<const char16_t*>(resultsPath),
                                                   static_cast<size_t>(lstrlenW(resultsPath)))
                         : nullptr;
    ZV_ASSERT(folder, kSourceFile, "could not create results path");

    String* path = reportName ? folder->appendingPathComponent(reportName) : nullptr;
    ZV_ASSERT(path, kSourceFile, "could not create report file path for %@", reportName);

    List* keys = dictionary ? dictionary->keys() : nullptr;
    ZV_ASSERT(keys, kSourceFile, "could not obtain array of keys from dict");

    List* sorted = keys->sortedUsing(CompareKeys, nullptr);
    ZV_ASSERT(sorted, kSourceFile, "could not obtain sorted array of keys");

    // Grows in place, so the text costs time linear in its size.
    MutableString* text = MutableString::withCapacity(0);
    // Assertions inside the walk name this function, not the lambda.
    static const char* const kFunction = "WriteDictionaryToFile";
    sorted->forEach([&](Object* key) {
        Object* value = dictionary->get(static_cast<String*>(key));
        ZV_ASSERT_IN(kFunction, value, kSourceFile, "could not get value for key %@", key);
        bool appended = true;
        try {
            text->appendFormat("%@ %@\n", key, value);
        } catch (const std::bad_alloc&) {
            appended = false;
        }
        ZV_ASSERT_IN(kFunction, appended, kSourceFile,
                     "could not append text line for key %@ and value %@", key, value);
    });

    Error* error = nullptr;
    if (!text->writeToFile(path, false, String::Encoding::UTF8, &error))
        Exception::raise("ZvError", "%@", error);
}
