// The simulated installation and its stand-ins, driven through the command
// interpreter as the system will drive them.
#include <gtest/gtest.h>

#include "e2e.h"

namespace {

class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override { install.layOut(); }
    void TearDown() override { install.clean(); }
    e2e::Installation install;
};

}  // namespace

TEST_F(InstallationTest, AStandInRunFromTheApplicationSupportFolderIsJournaledAndWritesItsPreference) {
    auto r = e2e::run(L"cmd /c mervane.exe write Pendrick.exe ShouldLog YES", install.appSupport());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    auto journal = install.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].name, "mervane.exe");
    EXPECT_EQ(journal[0].cwd, e2e::utf8(install.appSupport()));
    EXPECT_EQ(journal[0].commandLine, "mervane.exe write Pendrick.exe ShouldLog YES");
    std::string value;
    ASSERT_TRUE(e2e::readPreference("Pendrick.exe", "ShouldLog", &value));
    EXPECT_EQ(value, "YES");

    r = e2e::run(L"cmd /c mervane.exe delete Pendrick.exe ShouldLog", install.appSupport());
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_FALSE(e2e::readPreference("Pendrick.exe", "ShouldLog", &value));
    EXPECT_EQ(install.journal().size(), 2u);
}

TEST_F(InstallationTest, StandInsExitWithTheStatusSetAndTheServersRunUntilEnded) {
    install.setExitStatus(L"Pendrick.exe", 3);
    EXPECT_EQ(e2e::run(L"cmd /c Pendrick.exe", install.deviceSupport()).exitCode, 3u);
    EXPECT_EQ(e2e::run(L"cmd /c tarnix.exe --sync x", install.deviceSupport()).exitCode, 0u);

    HANDLE server = e2e::start(L"\"" + install.appSupport() + L"\\Varrow.exe\"");
    EXPECT_EQ(WaitForSingleObject(server, 300), static_cast<DWORD>(WAIT_TIMEOUT));
    e2e::run(L"cmd /c TASKKILL /F /IM Varrow.exe /IM OstrelQuorrinHelper.exe > NUL 2>&1");
    EXPECT_EQ(WaitForSingleObject(server, 10000), WAIT_OBJECT_0);
    CloseHandle(server);
}

TEST_F(InstallationTest, TarnixLeavesSyncLogsToCollect) {
    install.tarnixLeavesLogsIn(install.appData());
    e2e::run(L"cmd /c tarnix.exe --sync com.ostrel.Tandrel.T1", install.deviceSupport());
    for (auto* log : {L"\\Logs\\Tandrel\\OstrelTandrel.exe.00.log",
                      L"\\Logs\\Hexlow\\OstrelQuorrinHelper.exe.00.log",
                      L"\\Logs\\ketu.2026-12-21.log", L"\\Logs\\ketu.2026-12-22.log"})
        EXPECT_TRUE(e2e::exists(install.appData() + log)) << e2e::utf8(log);
}
