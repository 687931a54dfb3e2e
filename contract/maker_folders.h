// The maker's folders the run and the launcher find, below the common
// program files folder (CSIDL_PROGRAM_FILES_COMMON), and the sync's logs
// below an app-data folder. Header-only and free
// of Win32.
#pragma once

namespace maker {

// The device-support folder: <common program files>\Ostrel\Pellamy.
inline constexpr wchar_t kDeviceSupportSubFolder[] = L"Ostrel\\Pellamy";
// The application-support folder, where the logging commands run, taken
// from the device-support folder.
inline constexpr wchar_t kFromDeviceSupport[] = L"..\\Dravenly";
// The application-support folder below <common program files>, which is
// also the folder of the maker's sync library.
inline constexpr wchar_t kSyncLibrarySubFolder[] = L"Ostrel\\Dravenly";

// The three sets of sync logs: a folder below the app-data folder, and the
// pattern of their names there.
struct LogSource {
    const wchar_t* folder;
    const wchar_t* pattern;
};
inline constexpr LogSource kLogSources[3] = {
    {L"Logs\\Tandrel", L"OstrelTandrel.exe.00.log"},
    {L"Logs\\Hexlow", L"OstrelQuorrinHelper.exe.00.log"},
    {L"Logs", L"ketu.*.log"},
};

}  // namespace maker
