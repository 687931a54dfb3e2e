// Call-stack symbols as module name and offset.
#include "internal.h"

#include <windows.h>

#include "win32.h"

namespace zv::detail {

List* captureCallStack() {
    void* frames[62];
    // Skips one frame, this function's own, so the list starts with its caller. At most 62 frames
    // are taken, and deeper ones are left out.
    USHORT count = RtlCaptureStackBackTrace(1, 62, frames, nullptr);
    List* out = List::list();
    for (USHORT i = 0; i < count; ++i) {
        if (!frames[i]) continue;  // the end of the frame chain
        HMODULE module = nullptr;
        std::wstring path;
        // The lookup goes by an address inside the module and leaves the module's reference count
        // alone, so there is nothing to free afterwards.
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(frames[i]), &module))
            path = win32::modulePath(module);
        // A frame whose module is unknown still gets an entry, under the name "?" and with its
        // offset counted from zero.
        if (path.empty()) {
            module = nullptr;
            path = L"?";
        }
        std::wstring name = win32::fileNameOf(path);
        uintptr_t offset =
            reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(module);
        out->add(String::withFormat("%ls+0x%lx", reinterpret_cast<const char16_t*>(name.c_str()),
                                    static_cast<unsigned long>(offset)));
    }
    return out;
}

}  // namespace zv::detail
