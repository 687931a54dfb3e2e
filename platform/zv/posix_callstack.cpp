// Call-stack symbols as module name and offset, for builds on POSIX hosts
// (the portable core under the sanitizers and the fuzzers).
#include "internal.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstring>

namespace zv::detail {

List* captureCallStack() {
    void* frames[62];
    int count = backtrace(frames, 62);
    List* out = List::list();
    for (int i = 1; i < count; ++i) {  // not this function itself
        Dl_info info{};
        const char* name = "?";
        uintptr_t base = 0;
        if (dladdr(frames[i], &info) && info.dli_fname && *info.dli_fname) {
            const char* slash = std::strrchr(info.dli_fname, '/');
            name = slash ? slash + 1 : info.dli_fname;
            base = reinterpret_cast<uintptr_t>(info.dli_fbase);
        }
        out->add(String::withFormat(
            "%s+0x%lx", name,
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(frames[i]) - base)));
    }
    return out;
}

}  // namespace zv::detail
