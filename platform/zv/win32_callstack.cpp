// Call-stack symbols as module name and offset.
#include "zv.h"

#include <windows.h>

namespace zv::detail {

List* captureCallStack() {
    void* frames[62];
    USHORT count = RtlCaptureStackBackTrace(1, 62, frames, nullptr);
    List* out = List::list();
    for (USHORT i = 0; i < count; ++i) {
        if (!frames[i]) continue;   // the end of the frame chain
        HMODULE module = nullptr;
        wchar_t path[MAX_PATH] = L"?";
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                static_cast<LPCWSTR>(frames[i]), &module) ||
            GetModuleFileNameW(module, path, MAX_PATH) == 0) {
            module = nullptr;
            wcscpy(path, L"?");
        }
        const wchar_t* name = wcsrchr(path, L'\\');
        name = name ? name + 1 : path;
        uintptr_t offset = reinterpret_cast<uintptr_t>(frames[i]) -
                           reinterpret_cast<uintptr_t>(module);
        out->add(String::withFormat("%ls+0x%lx", reinterpret_cast<const char16_t*>(name),
                                    static_cast<unsigned long>(offset)));
    }
    return out;
}

}  // namespace zv::detail
