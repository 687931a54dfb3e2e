// What the host's unit tests may replace; nothing else includes this.
#pragma once

#include <windows.h>

namespace host {
// The heap call of YSMainConfigureHeap. Only a unit test replaces it: no
// platform call tells whether the option was set.
extern BOOL(WINAPI* heapSetInformation)(HANDLE heap, HEAP_INFORMATION_CLASS type, PVOID info,
                                        SIZE_T length);
}  // namespace host
