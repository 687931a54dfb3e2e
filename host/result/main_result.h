// The result of Dorvex_main.dll's main when the host failed or an exception
// ended the run: the host returns it, the launcher returns it too when it
// cannot call main, and explains it. A folder of its own, so that the
// launcher includes this and nothing else of the host.
#pragma once

#include <cstdint>

constexpr int32_t kHostFailureResult = 2147483647;
