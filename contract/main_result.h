// The results of Dorvex_main.dll's main, which the launcher passes on as
// its own exit status and explains. Header-only.
#pragma once

#include <cstdint>

// Every step of the run succeeded.
constexpr int32_t kCompletedResult = 0;
// A step failed and the run stopped there.
constexpr int32_t kStoppedResult = 1;
// The host failed or an exception ended the run: the host returns it, and
// the launcher returns it too when it cannot call main.
constexpr int32_t kHostFailureResult = 2147483647;
