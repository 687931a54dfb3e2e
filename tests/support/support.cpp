#include "support.h"

#include <gtest/gtest.h>

namespace support {

std::wstring testFolder(const std::wstring& kind, bool make) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? test->name() : "outside-a-test";
    // A row of a table of tests is named "<group>/<row>".
    for (char& c : name)
        if (c == '/') c = '-';
    return tempFolder(kind + L"-" + wide(name), make);
}

}  // namespace support
