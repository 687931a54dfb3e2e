// The one export of Dorvex_main.dll. The arguments come from the process
// command line; whatever the launcher passes is not read.
#include "host.h"

// Nothing may leave a C export: whatever is still raised ends the run as a
// host failure.
extern "C" __declspec(dllexport) int main() {
    try {
        return YSMainCommandLine(wideMain);
    } catch (...) {
        return kHostFailureResult;
    }
}
