// The maker's folders the run and the launcher find, below the common
// program files folder (CSIDL_PROGRAM_FILES_COMMON). Header-only and free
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

}  // namespace maker
