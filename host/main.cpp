// The one export of Dorvex_main.dll. The arguments come from the process
// command line; whatever the launcher passes is not read.
#include "host.h"

extern "C" __declspec(dllexport) int main() { return YSMainCommandLine(wideMain); }
