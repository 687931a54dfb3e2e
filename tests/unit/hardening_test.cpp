// The binaries' hardening holds at run time: a buffer overrun on the stack
// ends the program before the overrun function returns, both through the
// stack protector and through the checked memcpy.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support.h"

TEST(Hardening, AStackOverrunEndsTheProgramBeforeItReturns) {
    // No error box of Windows' own for the ended program (children inherit
    // the mode): the test kit runs unattended.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const std::wstring program = L"\"" + support::binFolder() + L"\\overrun.exe\"";
    // libssp writes its message to the console itself, not to standard
    // error, and ends the program with an illegal instruction.
    for (const wchar_t* mode : {L"stack", L"copy"}) {
        SCOPED_TRACE(support::utf8(mode));
        // Within the buffer the program runs to its end.
        support::Run fits = support::run(program + L" " + mode + L" 16");
        EXPECT_EQ(fits.exitCode, 0u) << fits.err;
        EXPECT_EQ(fits.out, "returned 120\r\n");
        support::Run over = support::run(program + L" " + mode + L" 64");
        EXPECT_FALSE(over.timedOut);
        EXPECT_EQ(over.exitCode, static_cast<DWORD>(STATUS_ILLEGAL_INSTRUCTION)) << over.err;
        // (Wine's debugger prints its report on standard output.)
        EXPECT_EQ(over.out.find("returned "), std::string::npos) << over.out;
    }
}
