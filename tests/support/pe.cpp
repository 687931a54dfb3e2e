// Broken version resources, made honestly: a built program file, patched.
#include <cstring>

#include "core.h"

namespace support {

namespace {

// VS_VERSIONINFO's key, in UTF-16 without its NUL.
const std::string kVersionInfoKey("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0", 30);
const std::string kSignature("\xBD\x04\xEF\xFE", 4);

uint16_t u16(const std::string& b, size_t at) {
    uint16_t v = 0;
    if (at + 2 <= b.size()) std::memcpy(&v, &b[at], 2);
    return v;
}
uint32_t u32(const std::string& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, &b[at], 4);
    return v;
}

// The file offset of the resource directory, or 0.
size_t resourceDirectory(const std::string& b) {
    size_t pe = u32(b, 0x3C);
    if (b.compare(0, 2, "MZ") != 0 || b.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return 0;
    size_t sections = u16(b, pe + 6), optional = pe + 24, optionalSize = u16(b, pe + 20);
    uint32_t rva = u32(b, optional + 96 + 2 * 8);  // the PE32 data directory's resource entry
    for (size_t i = 0; i < sections; ++i) {
        size_t s = optional + optionalSize + i * 40;
        uint32_t va = u32(b, s + 12), rawSize = u32(b, s + 16), raw = u32(b, s + 20);
        if (rva >= va && rva < va + rawSize) return raw + (rva - va);
    }
    return 0;
}

}  // namespace

bool patchVersionResource(const std::wstring& from, const std::wstring& to,
                          const VersionPatch& patch, std::string* why) {
    auto fail = [why](const std::string& reason) {
        *why = reason;
        return false;
    };
    std::string b;
    if (!readFile(from, &b)) return fail("cannot read " + utf8(from));
    // Searched for in the resources only: a program that holds these
    // texts as data (this patcher's own, linked in) has them earlier.
    size_t resources = resourceDirectory(b);
    if (resources == 0) return fail("no resource directory");
    size_t key = b.find(kVersionInfoKey, resources);
    if (key == std::string::npos || key < 4) return fail("no VS_VERSIONINFO");
    if (patch.fixedInfoLength)
        std::memcpy(&b[key - 4], &*patch.fixedInfoLength, 2);  // wValueLength
    if (patch.fileVersion) {
        size_t signature = b.find(kSignature, key);
        if (signature == std::string::npos) return fail("no fixed file info signature");
        // VS_FIXEDFILEINFO: signature, structure version, dwFileVersionMS, dwFileVersionLS.
        const auto& v = *patch.fileVersion;
        uint32_t ms = static_cast<uint32_t>(v[0]) << 16 | v[1],
                 ls = static_cast<uint32_t>(v[2]) << 16 | v[3];
        std::memcpy(&b[signature + 8], &ms, 4);
        std::memcpy(&b[signature + 12], &ls, 4);
    }
    if (patch.breakSignature) {
        size_t signature = b.find(kSignature, key);
        if (signature == std::string::npos) return fail("no fixed file info signature");
        b[signature + 3] = '\0';
    }
    if (patch.hideVersion) {
        size_t entries = u16(b, resources + 12) + u16(b, resources + 14);
        bool found = false;
        for (size_t i = 0; i < entries; ++i) {
            size_t e = resources + 16 + i * 8;
            if (u32(b, e) == 16) {  // RT_VERSION
                uint32_t other = 17;
                std::memcpy(&b[e], &other, 4);
                found = true;
            }
        }
        if (!found) return fail("no version resource type");
    }
    if (!writeFile(to, b)) return fail("cannot write " + utf8(to));
    return true;
}

}  // namespace support
