// What the Zv test files share: a release scope of its own for every test,
// and two helpers for strings.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zv.h"

namespace zvtest {

class ScopedTest : public ::testing::Test {
protected:
    void SetUp() override { scope_ = zv::ReleaseScope::open(); }
    void TearDown() override { scope_->close(); }
    zv::ReleaseScope* scope_ = nullptr;
};

inline std::string text(const zv::String* s) { return s ? s->utf8String() : "<none>"; }
inline zv::String* S(const char* utf8) { return zv::String::withUTF8(utf8); }

}  // namespace zvtest
