#include <new>
#include <string>

#include "reports.h"

using namespace zv;

static const char* const kSourceFile = "Dorvex-windows";

Ordering CompareKeys(Object* first, Object* second, void*) {
    return static_cast<String*>(first)->compare(static_cast<String*>(second));
}

namespace {

// Assertions name the writer, not its helpers or lambdas.
const char* const kFunction = "WriteDictionaryToFile";

// Appends line's UTF-8 form to text; false when it has none (a lone
// surrogate), and then text is as it was.
bool appendUTF8(std::string& text, const String* line) {
    size_t units = line->length(), old = text.size(), used = 0;
    text.resize(old + String::maxUTF8Bytes(units));
    bool whole = line->getUTF8Bytes(0, units, &text[old], text.size() - old, &used) == units;
    text.resize(whole ? old + used : old);
    return whole;
}

// Appends the report line of key to text, made in line (one buffer for
// every line). The first line with no UTF-8 form is kept in *unwritable
// for the write to refuse.
void appendLine(std::string& text, MutableString* line, String* key, Dictionary* dictionary,
                Owned<String>* unwritable) {
    Object* value = dictionary->get(key);
    ZV_ASSERT_IN(kFunction, value, kSourceFile, "could not get value for key %@", key);
    bool appended = true;
    try {
        line->clear();
        line->appendFormat("%@ %@\n", key, value);
        if (!appendUTF8(text, line) && !*unwritable)
            *unwritable = Owned<String>(String::createWithUnits(line->units(), line->length()));
    } catch (const std::bad_alloc&) {
        appended = false;
    }
    ZV_ASSERT_IN(kFunction, appended, kSourceFile,
                 "could not append text line for key %@ and value %@", key, value);
}

}  // namespace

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

    // The text is kept in the form it is written in, UTF-8, and only so:
    // each line is made in one buffer and converted. It grows in place, so
    // it costs time linear in its size.
    std::string text;
    MutableString* line = MutableString::withCapacity(0);
    Owned<String> unwritable;
    sorted->forEach([&](Object* key) {
        appendLine(text, line, static_cast<String*>(key), dictionary, &unwritable);
    });

    // A line with no UTF-8 form: its write fails, touching no file, with
    // the error that the whole text's would give.
    String* written =
        unwritable ? unwritable.get() : String::withUTF8NoCopy(text.data(), text.size());
    Error* error = nullptr;
    if (!written->writeToFile(path, false, String::Encoding::UTF8, &error))
        Exception::raise("ZvError", "%@", error);
}
