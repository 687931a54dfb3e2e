// Zv's UTF-8 / UTF-16 codec, strict both ways: no overlong forms, no
// encoded surrogates, nothing above U+10FFFF, and a lone surrogate has no
// UTF-8 form. A replacement character only where the caller asks for one.
// Plain C++ with no framework
// in it, so a test can hold it against the platform's own converter.
#pragma once

#include <cstddef>
#include <string>

namespace zv::utf {

// Decodes UTF-8 bytes, appending the units to *out; with out == nullptr it
// only validates. False for bytes that are no UTF-8 (out may then hold the
// units decoded before the fault).
bool decodeUTF8(const char* bytes, size_t length, std::u16string* out);

// Encodes units as UTF-8 into buf, at most max bytes, stopping before a
// character that does not fit or that has no UTF-8 form (a lone surrogate;
// with `replace`, that one becomes U+FFFD instead). With buf == nullptr it
// only counts. Returns the units converted; *used gets the bytes they take.
size_t encodeUTF8(const char16_t* units, size_t length, char* buf, size_t max, size_t* used,
                  bool replace = false);

}  // namespace zv::utf
