// The one export of Dorvex_main.dll. The arguments come from the process
// command line; whatever the launcher passes is not read.
#include <cstdio>

#include "host.h"

// Nothing may leave a C export: whatever is still raised ends the run as a
// host failure.
extern "C" __declspec(dllexport) int main() {
    try {
        // Neither the system log nor the framework can be trusted then:
        // said plainly, on standard error.
        if (auto refusal = foreignLayer()) {
            std::fprintf(stderr, "%s\n", refusal->c_str());
            return kHostFailureResult;
        }
        return YSMainCommandLine(wideMain);
    } catch (...) {
        return kHostFailureResult;
    }
}
