// The object framework's Windows side: files, preferences, identity (the
// portable core has its own tests).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "support.h"
#include "zv.h"
#include "zv_scoped_test.h"

using namespace zv;

namespace {

// Every test runs inside a release scope of its own.
class ZvTest : public zvtest::ScopedTest {};
using zvtest::S;
using zvtest::text;

// Each test passes a name of its own (list, write, nowrite), which keeps their files apart.
std::wstring freshFolder(const wchar_t* name) {
    return support::tempFolder(std::wstring(L"zvtest-") + name);
}

// A file that cannot be read gives "<missing>", so a comparison with "" passes only for a file
// that exists and is empty.
std::string readBytes(const std::wstring& path) {
    std::string bytes;
    return support::readFile(path, &bytes) ? bytes : "<missing>";
}

String* W(const std::wstring& w) { return String::withWide(w.c_str()); }

}  // namespace

// ------------------------------------------------------------ out of memory

TEST_F(ZvTest, AByteBufferThatCannotBeMadeIsNone) {
    // 16 bytes short of 2 GiB: the request is expected to fail, and the failure must come back as
    // nullptr.
    EXPECT_EQ(Data::withZeroedLength(0x7FFFFFF0u), nullptr);  // no crash
}

TEST_F(ZvTest, ListingGivesEverySubPathAtEveryDepth) {
    std::wstring root = freshFolder(L"list");
    // Parents come first, since CreateDirectoryW makes only the last folder of a path.
    CreateDirectoryW((root + L"\\a").c_str(), nullptr);
    CreateDirectoryW((root + L"\\a\\b c").c_str(), nullptr);
    CreateDirectoryW((root + L"\\empty").c_str(), nullptr);
    for (auto* f : {L"\\top.dll", L"\\a\\mid.dll", L"\\a\\b c\\deep \u00e9.dll"})
        ASSERT_TRUE(support::writeFile(root + f, ""));
    // The paths come back relative to the root and without the root itself; they are sorted below
    // so that the test does not rest on the order of the listing.
    List* found = FileManager::shared()->subpathsOfDirectory(W(root));
    ASSERT_NE(found, nullptr);
    auto plain = [](Object* a, Object* b, void*) {
        return static_cast<String*>(a)->compare(static_cast<String*>(b));
    };
    // The description quotes a path that holds a space or a backslash and doubles the backslash,
    // while plain names such as top.dll stand bare. The é of the file name is expected as its
    // UTF-8 bytes C3 A9.
    EXPECT_EQ(text(found->sortedUsing(plain, nullptr)->description()),
              "(a, \"a\\\\b c\", \"a\\\\b c\\\\deep \xc3\xa9.dll\", \"a\\\\mid.dll\", empty, "
              "top.dll)");

    // An empty folder gives a list of no items; a missing folder, or a path that is a file, gives
    // no list at all. Callers can tell the two apart.
    List* empty = FileManager::shared()->subpathsOfDirectory(W(root + L"\\empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count(), 0u);
    EXPECT_EQ(FileManager::shared()->subpathsOfDirectory(W(root + L"\\missing")), nullptr);
    EXPECT_EQ(FileManager::shared()->subpathsOfDirectory(W(root + L"\\top.dll")), nullptr);
}

TEST_F(ZvTest, WritingAFileReplacesItInUtf8WithoutBom) {
    std::wstring root = freshFolder(L"write");
    String* path = W(root + L"\\report");
    Error* error = nullptr;
    // Longer than what follows (28 bytes against 6), so a write that did not cut the old file
    // would leave a tail that the comparison below finds.
    ASSERT_TRUE(S("a much longer first content\n")
                    ->writeToFile(path, false, String::Encoding::UTF8, &error));
    ASSERT_TRUE(S("caf\xc3\xa9\n")->writeToFile(path, false, String::Encoding::UTF8, &error));
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(readBytes(root + L"\\report"), "caf\xc3\xa9\n");
    // Empty text must still leave a file, of zero bytes. This is also the one write here that
    // passes true as its second argument.
    ASSERT_TRUE(S("")->writeToFile(path, true, String::Encoding::UTF8, &error));
    EXPECT_EQ(readBytes(root + L"\\report"), "");
    // A string over the first bytes of a caller's UTF-8 text: those alone.
    const char bytes[] = "caf\xc3\xa9 and more";
    // The 5 counts bytes, not characters: c, a, f and the two bytes of é.
    ASSERT_TRUE(
        String::withUTF8NoCopy(bytes, 5)->writeToFile(path, false, String::Encoding::UTF8, &error));
    EXPECT_EQ(readBytes(root + L"\\report"), "caf\xc3\xa9");
}

TEST_F(ZvTest, WritingIntoAMissingFolderFailsWithAnErrorAndMakesNoFolder) {
    std::wstring root = freshFolder(L"nowrite");
    Error* error = nullptr;
    EXPECT_FALSE(
        S("x")->writeToFile(W(root + L"\\missing\\report"), false, String::Encoding::UTF8, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), ERROR_PATH_NOT_FOUND);
    std::string described = text(error->description());
    // The system's message texts end in a line break, which must not reach the description: it
    // stays on one line.
    EXPECT_EQ(described.find('\n'), std::string::npos);
    EXPECT_NE(described.find("Error Domain=Win32 Code=3"), std::string::npos) << described;
    EXPECT_NE(described.find("missing"), std::string::npos) << described;
    // The failed write must not have made the missing parent folder on its way.
    EXPECT_EQ(GetFileAttributesW((root + L"\\missing").c_str()), INVALID_FILE_ATTRIBUTES);

    // Half of a surrogate pair has no UTF-8 form, so the text itself cannot be written, although
    // its folder exists.
    const char16_t lone[] = {0xD800};
    EXPECT_FALSE(String::withUnits(lone, 1)->writeToFile(W(root + L"\\r"), false,
                                                         String::Encoding::UTF8, &error));
    ASSERT_NE(error, nullptr);
    // The pointer still held the first failure before this call, so the domain is what shows a new
    // error: "Zv" for the framework's own, where the first was Win32.
    EXPECT_EQ(text(error->domain()), "Zv");
}

// A failure that set no error code (a short write) is worded as such,
// never with the system's text for code 0.
TEST_F(ZvTest, AWin32ErrorWithoutACodeSaysSo) {
    std::string described = text(Error::win32(0, nullptr)->description());
    EXPECT_NE(described.find("Error Domain=Win32 Code=0"), std::string::npos) << described;
    EXPECT_NE(described.find("no Win32 error code was set"), std::string::npos) << described;
    // The system's text for code 0 says that the operation completed successfully, which would be
    // false for a failure.
    EXPECT_EQ(described.find("successfully"), std::string::npos) << described;
}

// -------------------------------------------------------------- preferences

TEST_F(ZvTest, AppBooleanTellsAbsentValidAndInvalidValues) {
    // appBoolean takes no domain: it reads the running program's own, so this must be the name
    // that ProcessIdentity expects from programName().
    const std::wstring domain = L"zv_test.exe";
    support::removePreferenceDomain(domain);
    // Starts as true so that the call on an absent value has to clear it.
    bool valid = true;
    EXPECT_FALSE(Preferences::appBoolean(S("Flag"), &valid));
    EXPECT_FALSE(valid);

    // Words in various cases count, and so do the digits. Anything else, the empty string
    // included, is invalid and not merely false.
    struct {
        const wchar_t* word;
        bool value;
        bool valid;
    } words[] = {
        {L"YES", true, true},     {L"true", true, true}, {L"1", true, true},
        {L"False", false, true},  {L"no", false, true},  {L"0", false, true},
        {L"maybe", false, false}, {L"", false, false},
    };
    for (auto& w : words) {
        support::ScopedPreference flag(domain, L"Flag", w.word);
        bool value = Preferences::appBoolean(S("Flag"), &valid);
        EXPECT_EQ(valid, w.valid);
        // For an invalid word only the flag is checked, not the value that came with it.
        if (w.valid) {
            EXPECT_EQ(value, w.value);
        }
    }
    {
        // A number works as well as a word: 0 is false yet valid, unlike an absent value, and the
        // 2 below shows that true is not limited to 1.
        support::ScopedPreference flag(domain, L"Flag", DWORD{0});
        EXPECT_FALSE(Preferences::appBoolean(S("Flag"), &valid));
        EXPECT_TRUE(valid);
    }
    {
        support::ScopedPreference flag(domain, L"Flag", DWORD{2});
        EXPECT_TRUE(Preferences::appBoolean(S("Flag"), &valid));
        EXPECT_TRUE(valid);
    }
    {
        support::ScopedPreference flag(domain, L"Flag", REG_BINARY, "\x01");
        Preferences::appBoolean(S("Flag"), &valid);
        EXPECT_FALSE(valid);  // wrong type
    }
    // Each value went with its writer.
    EXPECT_FALSE(Preferences::appBoolean(S("Flag"), &valid));
    EXPECT_FALSE(valid);
}

TEST_F(ZvTest, ValuesOfNamedDomainsAndTheGlobalDomain) {
    String* domain = S("com.dorvex.tests.other");
    String* global = S(Preferences::globalDomain);
    ASSERT_TRUE(Preferences::setValue(S("ShouldLog"), S("debug"), domain));
    ASSERT_TRUE(Preferences::setValue(S("Level"), Number::withInt32(-8), global));
    // copyValue hands over a reference that the caller must release; Owned does so at the end of
    // the test. The count of 1 below shows that nothing else holds the object.
    Owned<Object> v(Preferences::copyValue(S("ShouldLog"), domain));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->retainCount(), 1);  // the caller's reference alone
    EXPECT_EQ(text(v->description()), "debug");
    Owned<Object> n(Preferences::copyValue(S("Level"), global));
    // The type is asserted first, because the static_cast below checks nothing.
    ASSERT_TRUE(n && dynamic_cast<Number*>(n.get()));
    // A negative number must come back with its sign, as the same 32-bit value.
    EXPECT_EQ(static_cast<Number*>(n.get())->int32Value(), -8);

    // Removing cleans up as well as tests: the global domain is not this test's own, so Level must
    // not stay behind.
    EXPECT_TRUE(Preferences::removeValue(S("ShouldLog"), domain));
    EXPECT_TRUE(Preferences::removeValue(S("Level"), global));
    EXPECT_EQ(Preferences::copyValue(S("ShouldLog"), domain), nullptr);
    EXPECT_EQ(Preferences::copyValue(S("x"), S("no.such.domain")), nullptr);
    // A domain cannot reach another key.
    EXPECT_FALSE(Preferences::setValue(S("k"), S("v"), S("..\\Other")));
    EXPECT_FALSE(Preferences::setValue(S("k"), S("v"), S("")));
}

// ---------------------------------------------------------------- identity

TEST_F(ZvTest, ProcessIdentity) {
    // The name includes its extension. Renaming the test program breaks this line, and the domain
    // in the appBoolean test has to change with it.
    EXPECT_STREQ(programName(), "zv_test.exe");
    ASSERT_NE(Bundle::main(), nullptr);
    EXPECT_EQ(text(Bundle::main()->identifier()), "com.dorvex.tests.zv");
    EXPECT_NE(text(Bundle::main()->path()).find("zv_test.exe"), std::string::npos);
}
