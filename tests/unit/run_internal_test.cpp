// The log collection's names: which files are logs, and the names a log
// has on its way, which no log pattern may match.
#include <gtest/gtest.h>

#include <string>

#include "run_internal.h"
#include "support.h"

using support::utf8;

namespace {

const wchar_t* const kPatterns[] = {L"OstrelTandrel.exe.00.log", L"OstrelQuorrinHelper.exe.00.log",
                                    L"ketu.*.log"};

TEST(LogNames, MatchAPlainNameOrAPrefixAndSuffixCaseIgnored) {
    struct {
        const wchar_t* name;
        const wchar_t* pattern;
        bool match;
    } cases[] = {
        {L"OstrelTandrel.exe.00.log", L"OstrelTandrel.exe.00.log", true},
        {L"ostreltandrel.EXE.00.LOG", L"OstrelTandrel.exe.00.log", true},
        {L"OstrelTandrel.exe.00.log.1", L"OstrelTandrel.exe.00.log", false},
        {L"OstrelTandrel.exe.01.log", L"OstrelTandrel.exe.00.log", false},
        {L"ketu.2026-12-21.log", L"ketu.*.log", true},
        {L"KETU.x.LOG", L"ketu.*.log", true},
        {L"ketu..log", L"ketu.*.log", true},  // the star matches nothing
        {L"ketu.log", L"ketu.*.log", false},  // prefix and suffix would overlap
        {L"ketux.log", L"ketu.*.log", false},
        {L"ketu.1.log.bak", L"ketu.*.log", false},
        {L"aketu.1.log", L"ketu.*.log", false},
        {L"ketu.\u00e9\u4e2d.log", L"ketu.*.log", true},
        {L"", L"ketu.*.log", false},
    };
    for (auto& c : cases) EXPECT_EQ(matches(c.name, c.pattern), c.match) << utf8(c.name);
}

TEST(LogNames, AStagingNameComesBackAsTheLogsNameAndMatchesNoPattern) {
    for (const wchar_t* name : {L"OstrelTandrel.exe.00.log", L"OstrelQuorrinHelper.exe.00.log",
                                L"ketu.2026-12-22.log", L"ketu.%OS%.log", L"ketu.\u4e2d.log"}) {
        std::wstring staged = stagingName(name);
        EXPECT_NE(staged, name);
        EXPECT_EQ(logNameOfStaged(staged), std::wstring(name)) << utf8(staged);
        std::wstring part = partCopyName(name, 0), other = partCopyName(name, 3);
        EXPECT_NE(part, other);
        for (const wchar_t* pattern : kPatterns) {
            for (const std::wstring& ours : {staged, part, other})
                EXPECT_FALSE(matches(ours, pattern)) << utf8(ours);
        }
        EXPECT_FALSE(logNameOfStaged(name)) << utf8(name);
        EXPECT_FALSE(logNameOfStaged(part)) << utf8(part);
    }
    // Only the whole suffix at the end, and a name before it.
    for (const wchar_t* name :
         {L".dorvex-staged", L"x.dorvex-stage", L"x.dorvex-staged.log", L"xdorvex-staged"})
        EXPECT_FALSE(logNameOfStaged(name)) << utf8(name);
    EXPECT_EQ(logNameOfStaged(L"ketu.1.log.DORVEX-STAGED"), std::wstring(L"ketu.1.log"));
}

TEST(LogNames, TheLongFormOfAFullPath) {
    struct {
        const wchar_t* full;
        const wchar_t* longForm;
    } cases[] = {
        {L"C:\\AppData\\Logs", L"\\\\?\\C:\\AppData\\Logs"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\Logs", L"\\\\?\\UNC\\server\\share\\Logs"},
        {L"\\\\?\\C:\\results", L"\\\\?\\C:\\results"},
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\.\\C:\\results", L"\\\\?\\C:\\results"},
    };
    for (auto& c : cases) EXPECT_EQ(longPathForm(c.full), c.longForm) << utf8(c.full);
}

}  // namespace
