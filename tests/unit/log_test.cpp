// The log facility: messages as the system log stores them, and the log
// level resolved from the "ShouldLog" preference. This program's main
// bundle has the identifier com.dorvex.tests.log.
#include <gtest/gtest.h>
#include <windows.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

#include "support.h"
#include "ysl.h"

using namespace zv;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        scope_ = ReleaseScope::open();
        logs_ = support::testFolder(L"log", false);
        logDir_.emplace(L"KETU_LOG_DIR", logs_.c_str());
        for (auto* d : {kBundleDomain, kProgramDomain}) support::removePreferenceDomain(d);
        YSL_SetLogLevel(999);
    }
    void TearDown() override {
        // The latest first, so each restores what the one before it set.
        while (!preferences_.empty()) preferences_.pop_back();
        logDir_.reset();
        support::removeTree(logs_);
        scope_->close();
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto& r : support::readLogRecords(logs_)) out.push_back(r.text);
        return out;
    }
    // ShouldLog of the domain, for the rest of the test.
    void setWord(const wchar_t* domain, const wchar_t* word) {
        preferences_.emplace_back(domain, L"ShouldLog", word);
    }
    void setNumber(const wchar_t* domain, DWORD number) {
        preferences_.emplace_back(domain, L"ShouldLog", number);
    }
    static constexpr const wchar_t* kBundleDomain = L"com.dorvex.tests.log";
    static constexpr const wchar_t* kProgramDomain = L"log_test.exe";
    ReleaseScope* scope_ = nullptr;
    std::wstring logs_;
    std::optional<support::ScopedEnvironment> logDir_;
    std::list<support::ScopedPreference> preferences_;
};

String* S(const char* text) { return String::withUTF8(text); }

class RaisingDescription : public Object {
public:
    String* description() const override { Exception::raise("TestException", "no description"); }
};

}  // namespace

TEST_F(LogTest, EveryCallWritesOneRecordAtLevelFiveUnderYSLog) {
    YSL_LogZv(S("first %s"), "message");
    YSL_LogZv(S("second"));
    auto records = support::readLogRecords(logs_);
    ASSERT_EQ(records.size(), 2u);
    for (auto& r : records) {
        EXPECT_EQ(r.level, 5);
        EXPECT_EQ(r.facility, "YSLog");
        EXPECT_EQ(r.sender, "log_test.exe");  // no sender name: the library's default
    }
    EXPECT_EQ(texts(), (std::vector<std::string>{"first message", "second"}));
}

TEST_F(LogTest, EmptyTextsPercentSignsAndCharactersOutsideAscii) {
    YSL_LogZv(S(""));
    YSL_LogFormat(S(""));
    YSL_LogZv(S("100%% %@ \xc3\xa9\xf0\x9f\x98\x80"), S("50% off %s"));
    YSL_LogFormat(S("%s: %@ %lu"), "mainOuter", S("caf\xc3\xa9 %d"), 4294967295ul);
    // A lone surrogate (an argument may hold one) shows as U+FFFD; the
    // record goes on after it.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
    String* loneText = String::withUnits(lone, 4);
    YSL_LogZv(S("arg %@ end"), loneText);
    YSL_LogFormat(S("arg %@ end"), loneText);
    const std::string replaced =
        "arg a\xef\xbf\xbd"
        "b\xef\xbf\xbd end";
    EXPECT_EQ(texts(), (std::vector<std::string>{"", "100% 50% off %s \xc3\xa9\xf0\x9f\x98\x80",
                                                 "mainOuter: caf\xc3\xa9 %d 4294967295", replaced,
                                                 replaced}));
}

TEST_F(LogTest, AFailedFormattingWritesTheFixedTextOnceAndTheCallerGoesOn) {
    RaisingDescription* bad = autoreleased(new RaisingDescription());
    YSL_LogZv(S("value %@"), bad);
    YSL_LogFormat(S("value %@"), bad);  // the core form writes nothing
    YSL_LogZv(S("%q"));  // no such directive
    YSL_LogZv(S("after"));
    EXPECT_EQ(texts(), (std::vector<std::string>{"YSL_LogZv failed", "YSL_LogZv failed", "after"}));
}

TEST_F(LogTest, BundleDomainDecidesWithoutReadingTheProgramDomain) {
    setWord(kBundleDomain, L"DeBuG");
    setWord(kProgramDomain, L"none");
    EXPECT_EQ(YSL_GetLogLevel(), 3);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "mervane key ShouldLog in domain com.dorvex.tests.log is DeBuG"}));
    EXPECT_EQ(YSL_GetLogLevel(), 3);  // stored: nothing read, nothing logged
    EXPECT_EQ(texts().size(), 1u);
}

TEST_F(LogTest, AWordOutsideTheTableReadsBothDomains) {
    setWord(kBundleDomain, L"2");
    EXPECT_EQ(YSL_GetLogLevel(), 0);
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"mervane key ShouldLog in domain com.dorvex.tests.log is 2",
                                        "mervane key ShouldLog in domain log_test.exe is (null)"}));

    support::removeTree(logs_);
    YSL_SetLogLevel(999);
    setNumber(kBundleDomain, 3);  // a number is never compared as a word
    setWord(kProgramDomain, L"Warning");
    EXPECT_EQ(YSL_GetLogLevel(), 2);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "mervane key ShouldLog in domain com.dorvex.tests.log is 3",
                           "mervane key ShouldLog in domain log_test.exe is Warning"}));
}

TEST_F(LogTest, ASetLevelIsReturnedWithoutReadingPreferences) {
    setWord(kBundleDomain, L"debug");
    YSL_SetLogLevel(7);
    EXPECT_EQ(YSL_GetLogLevel(), 7);
    EXPECT_TRUE(texts().empty());
}
