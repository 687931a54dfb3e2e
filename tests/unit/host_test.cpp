// The program host: argument conversion and the guarded run, with
// callbacks made for the purpose; what it logs is read back from KETU.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"
#include "host.h"
#include "host_testing.h"
#include "ysl.h"

using namespace zv;

namespace {

// Points KETU_LOG_DIR at a folder of the test's own for as long as each test lasts, so records()
// gives back just what the host logged for that test.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs_ = support::testFolder(L"host", false);
        logDir_.emplace(L"KETU_LOG_DIR", logs_.c_str());
    }
    void TearDown() override {
        // The variable lets go of the folder before the folder is deleted.
        logDir_.reset();
        support::removeTree(logs_);
    }
    // Keeps only the texts, in the order read, so comparing the whole vector checks the number and
    // the order of the records too.
    std::vector<std::string> records() {
        std::vector<std::string> out;
        for (auto& r : support::readLogRecords(logs_)) out.push_back(r.text);
        return out;
    }
    std::wstring logs_;
    std::optional<support::ScopedEnvironment> logDir_;
};

// Its destructor logs, which makes the moment of its release visible among the host's own records.
class Probe : public Object {
protected:
    ~Probe() override { YSL_LogUTF8("probe freed"); }
};

wchar_t* noArguments[] = {nullptr};

int32_t returnsFive(int32_t, wchar_t**) { return 5; }
int32_t returnsOne(int32_t, wchar_t**) { return 1; }
int32_t returnsZero(int32_t, wchar_t**) { return 0; }
int32_t raisesException(int32_t, wchar_t**) { Exception::raise("TestException", "boom %d", 1); }
// The Probe is still waiting for its release when the raise leaves the callback, so the host's
// scope has to free it. The raised value is a String, which the host logs as being of unknown
// kind.
int32_t raisesObject(int32_t, wchar_t**) {
    autoreleased(new Probe());
    raise(String::withUTF8("a string, not an exception"));
}
int32_t raisesStandard(int32_t, wchar_t**) { throw std::runtime_error("bad thing"); }
int32_t raisesInt(int32_t, wchar_t**) { throw 42; }

// Set by notes() and never cleared there, so a test must reset it before the call it watches.
bool called = false;
int32_t notes(int32_t, wchar_t**) {
    called = true;
    return 0;
}

}  // namespace

TEST_F(HostTest, ResultsOfTheCallbackPassThroughAndNothingIsLogged) {
    EXPECT_EQ(mainOuter(returnsZero, 0, noArguments), 0);
    EXPECT_EQ(mainOuter(returnsOne, 0, noArguments), 1);
    EXPECT_EQ(mainOuter(returnsFive, 0, noArguments), 5);
    EXPECT_TRUE(records().empty());
    // Whatever release scopes the three calls opened are closed again by now.
    EXPECT_EQ(ReleaseScope::depth(), 0u);
}

TEST_F(HostTest, EachKindOfRaisedValueIsLoggedOnceAndGivesTheHostFailureResult) {
    struct {
        YSCallback callback;
        std::vector<std::string> logged;
    } cases[] = {
        {raisesObject, {"probe freed", "mainOuter caught an exception of unknown kind"}},
        {raisesStandard, {"mainOuter caught a standard exception: bad thing"}},
        {raisesInt, {"mainOuter caught an exception of unknown kind"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - &cases[0]));
        // Without this, a row would also read the records of the rows before it.
        support::removeTree(logs_);
        EXPECT_EQ(static_cast<DWORD>(mainOuter(c.callback, 0, noArguments)), support::kHostFailure);
        // In row 0 "probe freed" must come first: pending objects are released before the host
        // logs what it caught.
        EXPECT_EQ(records(), c.logged);
    }

    // An Exception is checked apart from the table because its record ends in a call stack whose
    // offsets change with each build. Only the head, one frame in this executable and the closing
    // bracket are compared.
    support::removeTree(logs_);
    EXPECT_EQ(static_cast<DWORD>(mainOuter(raisesException, 0, noArguments)),
              support::kHostFailure);
    auto logged = records();
    ASSERT_EQ(logged.size(), 1u);
    const std::string head =
        "vemoMain caught an exception:\n"
        "name       : TestException\n"
        "reason     : boom 1\n"
        "user info  : (null)\n"
        "call stack : (";
    EXPECT_EQ(logged[0].substr(0, head.size()), head) << logged[0];
    EXPECT_NE(logged[0].find("host_test.exe+0x"), std::string::npos);
    EXPECT_EQ(logged[0].substr(logged[0].size() - 2), ")\n");
}

TEST_F(HostTest, ArgumentsReachTheMainProgramAsTheirExactUtf8) {
    // The lambda becomes a plain function pointer and so can capture nothing; a static can be used
    // without capture. It outlives the test body, hence the clear().
    static std::vector<std::string> seen;
    seen.clear();
    YSMainProgram program = [](int32_t argc, const char* const* argv) -> int32_t {
        for (int32_t i = 0; i < argc; ++i) seen.push_back(argv[i]);
        return 7;
    };
    // The code point U+00E9 becomes the two bytes c3 a9. U+1F600 takes two wchar_t here and
    // becomes the four bytes f0 9f 98 80. The empty argument must keep its place.
    wchar_t a0[] = L"Dorvex.exe", a1[] = L"", a2[] = L"Jos\u00e9", a3[] = L"\U0001F600 x";
    wchar_t* argv[] = {a0, a1, a2, a3};
    ReleaseScope* scope = ReleaseScope::open();
    EXPECT_EQ(YSMainUTF8(program, 4, argv), 7);
    scope->close();
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Dorvex.exe", "", "Jos\xc3\xa9", "\xf0\x9f\x98\x80 x"}));

    // One scope spans both failing calls, since the handlers still read the exception's reason and
    // user info; it is closed after the last of them.
    scope = ReleaseScope::open();
    try {
        YSMainUTF8(nullptr, 4, argv);
        ADD_FAILURE() << "no assertion failure";
    } catch (Exception* e) {
        EXPECT_EQ(e->reason()->utf8String(), "can't run a nil main program");
        // The line number is taken from the exception itself, so moving code in the host does not
        // break this check.
        EXPECT_EQ(e->userInfo()->description()->utf8String(),
                  "{file = YSMainInternal; function = YSMainUTF8; line = " +
                      e->userInfo()->get(String::withUTF8("line"))->description()->utf8String() +
                      "}");
    }
    // A lone surrogate has no UTF-8 form: the highest such argument is named.
    wchar_t bad1[] = {L'a', 0xD800, 0}, bad3[] = {0xDC00, L'b', 0};
    // Arguments 1 and 3 are both broken. The reason ends with the argument it names, two units
    // long, so the unit at length - 2 is 0xDC00 for argument 3; for argument 1 it would be 'a'.
    wchar_t* broken[] = {a0, bad1, a2, bad3};
    try {
        YSMainUTF8(program, 4, broken);
        ADD_FAILURE() << "no assertion failure";
    } catch (Exception* e) {
        EXPECT_EQ(e->reason()->length(),
                  std::string("could not instantiate UTF-8 for ").size() + 2);
        EXPECT_EQ(e->reason()->unitAt(e->reason()->length() - 2), 0xDC00);
    }
    scope->close();
}

namespace {
int heapCalls = 0;
BOOL heapAnswer = TRUE;
DWORD heapError = 0;
// Counts the calls and checks that the host asks for termination on corruption on the process
// heap. The last error is set only on a refusal, so heapError = 0 plays a refusal that gives no
// reason.
BOOL WINAPI standInHeapSet(HANDLE heap, HEAP_INFORMATION_CLASS type, PVOID info, SIZE_T length) {
    ++heapCalls;
    EXPECT_EQ(heap, GetProcessHeap());
    EXPECT_EQ(type, HeapEnableTerminationOnCorruption);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(length, 0u);
    if (!heapAnswer) SetLastError(heapError);
    return heapAnswer;
}
const wchar_t* kDomain = L"host_test.exe";
}  // namespace

TEST_F(HostTest, OnlyAValidFalseLeavesTheHeapUntouched) {
    // No platform call tells whether the heap option was set, so the heap
    // call alone is stood in for here.
    support::ScopedReplacement hook(host::heapSetInformation, standInHeapSet);
    heapAnswer = TRUE;
    struct {
        const wchar_t* value;
        DWORD type;
        bool touched;
    } cases[] = {
        {nullptr, REG_NONE, true},  // absent
        {L"YES", REG_SZ, true},    {L"false", REG_SZ, false},
        {L"No", REG_SZ, false},    {L"maybe", REG_SZ, true},  // not a valid boolean
        {L"0", REG_DWORD, false},  {L"1", REG_DWORD, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - &cases[0]));
        // Clears what is stored under the domain, so that the first row really finds the option
        // absent.
        support::removePreferenceDomain(kDomain);
        std::optional<support::ScopedPreference> option;
        // REG_NONE matches neither branch and stores nothing. For REG_DWORD the digit becomes the
        // number: L'1' - L'0' is 1.
        if (c.type == REG_SZ)
            option.emplace(kDomain, L"EnableTerminationOnHeapCorruption", c.value);
        else if (c.type == REG_DWORD)
            option.emplace(kDomain, L"EnableTerminationOnHeapCorruption",
                           static_cast<DWORD>(c.value[0] - L'0'));
        heapCalls = 0;
        EXPECT_EQ(YSMainConfigureHeap(), 0u);
        EXPECT_EQ(heapCalls, c.touched ? 1 : 0) << (c.value ? support::utf8(c.value) : "absent");
    }
    heapAnswer = FALSE;
    heapError = 0;
    EXPECT_EQ(YSMainConfigureHeap(), 0u);  // refused, but no error to give
    heapError = ERROR_INVALID_PARAMETER;
    EXPECT_EQ(YSMainConfigureHeap(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    // Reset here so that the check below speaks of this call alone.
    called = false;
    EXPECT_EQ(static_cast<DWORD>(YSMainWide(notes, 0, noArguments)), support::kHostFailure);
    EXPECT_FALSE(called);  // the guarded run is not entered
    EXPECT_TRUE(records().empty());
}
