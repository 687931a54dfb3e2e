// Log level resolution in a program whose main bundle has no identifier:
// only the program's own domain is read.
#include <gtest/gtest.h>
#include <windows.h>

#include "support.h"
#include "ysl.h"

TEST(LogLevelWithoutBundleIdentifier, ReadsOnlyTheProgramDomain) {
    std::wstring logs = support::tempFolder(L"log-nobundle", false);
    support::ScopedEnvironment logDir(L"KETU_LOG_DIR", logs.c_str());
    support::ScopedPreference shouldLog(L"log_nobundle_test.exe", L"ShouldLog", L"Yes");

    zv::ReleaseScope* scope = zv::ReleaseScope::open();
    EXPECT_EQ(zv::Bundle::main()->identifier(), nullptr);
    EXPECT_EQ(YSL_GetLogLevel(), 3);
    scope->close();

    auto records = support::readLogRecords(logs);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "mervane key ShouldLog in domain log_nobundle_test.exe is Yes");
    support::removeTree(logs);
}
