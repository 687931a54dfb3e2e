// The preferences tool's commands that switch the sync components' verbose
// logging on and off, for the run and for the launcher (which switches
// logging off after a stop). Header-only and free of Win32; where they run
// from is in maker_folders.h.
#pragma once

namespace logging {

// The commands of each kind: one per preference.
inline constexpr int kCommandCount = 9;

// They stand exactly as the sync components' support expects them, quirks
// included: the first names the tool without ".exe", and the seventh has
// two spaces before the 8. Do not tidy them. Row n of the off table
// removes the preference that row n of the on table sets.
inline constexpr const wchar_t* kOn[kCommandCount] = {
    L"mervane write -g BrindelLogLevel All",
    L"mervane.exe write com.ostrel.Quenmoor.client.exe ShouldLog YES",
    L"mervane.exe write Pendrick.exe ShouldLog YES",
    L"mervane.exe write com.ostrel.Fenlar.client.exe ShouldLog YES",
    L"mervane.exe write com.ostrel.Tovrika.client.exe ShouldLog YES",
    L"mervane.exe write com.ostrel.Ambrix.client.exe ShouldLog YES",
    L"mervane.exe write com.ostrel.Hexlow LogLevel  8",
    L"mervane.exe write com.gruvo.go.sync.client.exe ShouldLog YES",
    L"mervane.exe write com.ostrel.Plumwick.client.exe ShouldLog YES",
};

inline constexpr const wchar_t* kOff[kCommandCount] = {
    L"mervane.exe delete -g BrindelLogLevel",
    L"mervane.exe delete com.ostrel.Quenmoor.client.exe ShouldLog",
    L"mervane.exe delete Pendrick.exe ShouldLog",
    L"mervane.exe delete com.ostrel.Fenlar.client.exe ShouldLog",
    L"mervane.exe delete com.ostrel.Tovrika.client.exe ShouldLog",
    L"mervane.exe delete com.ostrel.Ambrix.client.exe ShouldLog",
    L"mervane.exe delete com.ostrel.Hexlow LogLevel",
    L"mervane.exe delete com.gruvo.go.sync.client.exe ShouldLog",
    L"mervane.exe delete com.ostrel.Plumwick.client.exe ShouldLog",
};

}  // namespace logging
