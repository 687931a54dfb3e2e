#include <cstdio>

#include "brindel.h"
#include "reports.h"
#include "reports_testing.h"
#include "win32.h"

using namespace zv;

static const char* const kSourceFile = "Dorvex-windows";

DWORD(WINAPI* reports::getFileVersionInfoSize)(LPCWSTR, LPDWORD) = GetFileVersionInfoSizeW;

String* GetFileVersion(String* path) {
    // Lives for the whole run.
    static String* const noVersionResource = String::constant("(no version resource)");

    const wchar_t* characters = path ? path->wideChars() : nullptr;
    ZV_ASSERT(characters, kSourceFile, "could not create file version path characters");

    DWORD handle = 0;
    DWORD size = reports::getFileVersionInfoSize(characters, &handle);
    if (size == 0) {
        DWORD error = GetLastError();
        // A folder has no version, whatever error the platform gives for it.
        if (win32::isFolder(characters)) return nullptr;
        if (error == ERROR_RESOURCE_DATA_NOT_FOUND) return nullptr;
        if (error == ERROR_RESOURCE_TYPE_NOT_FOUND) return noVersionResource;
        SetLastError(error);  // the error of the size query, not of the test above
        RaiseWin32("GetFileVersion");
    }

    Data* data = Data::withZeroedLength(size);
    ZV_ASSERT(data, kSourceFile, "could not create file version data object");
    void* bytes = data->mutableBytes();
    ZV_ASSERT(bytes, kSourceFile, "could not get file version data buffer");

    if (!GetFileVersionInfoW(characters, 0, size, bytes)) RaiseWin32("GetFileVersion");

    void* root = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(bytes, "\\", &root, &length)) RaiseWin32("GetFileVersion");
    ZV_ASSERT(root, kSourceFile, "unabled to obtain fixed file info");
    ZV_ASSERT(length == sizeof(VS_FIXEDFILEINFO), kSourceFile, "fixed file info was wrong size");
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(root);
    ZV_ASSERT(info->dwSignature == 0xFEEF04BD, kSourceFile,
              "fixed file info had incorrect signature");

    String* version =
        String::withFormat("%u.%u.%u.%u", static_cast<unsigned>(HIWORD(info->dwFileVersionMS)),
                           static_cast<unsigned>(LOWORD(info->dwFileVersionMS)),
                           static_cast<unsigned>(HIWORD(info->dwFileVersionLS)),
                           static_cast<unsigned>(LOWORD(info->dwFileVersionLS)));
    ZV_ASSERT(version, kSourceFile, "could not create version string");
    return version;
}

namespace {

// Sets each listed item's version text into results, under its sub-path.
// An item's full path and version buffer go before the next item's are
// made (when no scope can be opened, with the caller's); items of one
// version share one text, as most files of an installation do.
void addVersions(String* folder, List* subpaths, Dictionary* results) {
    Dictionary* texts = Dictionary::withCapacity(0);  // each version text met, under itself
    subpaths->forEach([&](Object* item) {
        ReleaseScopeGuard itemScope;
        auto* subpath = static_cast<String*>(item);
        String* version = GetFileVersion(folder->appendingPathComponent(subpath));
        if (!version) return;
        Object* shared = texts->get(version);
        if (!shared) texts->set(version, shared = version);
        results->set(subpath, shared);
    });
}

}  // namespace

bool reportVersions(const wchar_t* resultsPath) {
    wprintf(L"reporting PE file versions\n");

    ReleaseScopeGuard scope;
    ZV_ASSERT(scope, kSourceFile, "could not create autorelease pool");

    String* folder = PathToParentDirectoryOfBrindelDLL();
    ZV_ASSERT(folder, kSourceFile, "could not get path to parent directory of Brindel DLL");

    FileManager* files = FileManager::shared();
    ZV_ASSERT(files, kSourceFile, "could not get file manager");

    // The listing goes before the report is written; the results hold
    // what they keep of it.
    Owned<Dictionary> results;
    {
        ReleaseScopeGuard walkScope;
        List* subpaths = files->subpathsOfDirectory(folder);
        ZV_ASSERT(subpaths, kSourceFile,
                  "could not get sub-paths of parent directory of Brindel DLL");

        results = Owned<Dictionary>::retained(Dictionary::withCapacity(subpaths->count()));
        ZV_ASSERT(results, kSourceFile, "could not create mutable dictionary for results");

        addVersions(folder, subpaths, results.get());
    }

    WriteDictionaryToFile(String::withUTF8(reports::kVersions), resultsPath, results.get());
    return true;
}
