// The manifest's reader on any bytes, and its names: whatever it accepts,
// each listed name is a plain one that reads back to a name that is
// written the same way again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parsed = manifest::parse(text)) {
        for (const manifest::ListedFile& f : parsed->files) {
            auto name = manifest::unescapedName(f.name);
            if (!name || manifest::escapedName(*name) != f.name ||
                !manifest::isPlainFileName(f.name))
                std::abort();
        }
    }
    // Any UTF-16 units as a name: written, then read back the same.
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    for (auto kind : {manifest::NameKind::file, manifest::NameKind::path}) {
        std::string written = manifest::escapedName(units, kind);
        auto back = manifest::unescapedName(written, kind);
        if (!back || *back != units) std::abort();
        if (written.find(": ") != std::string::npos) std::abort();
    }
    return 0;
}
