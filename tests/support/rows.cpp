/*
 * Keeps the program's one list of table row names, built on first use so that rows registered
 * before main find it ready, and checks it against CMake's.
 */
#include "rows.h"

#include "core.h"

namespace support {

std::vector<std::string>& registeredRows() {
    static std::vector<std::string> names;
    return names;
}

void expectRowsAsRead(const std::string& read) {
    EXPECT_EQ(splitLines(read), registeredRows());
    for (const std::string& name : registeredRows())
        EXPECT_EQ(name.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_/"),
                  std::string::npos)
            << name;
}

}  // namespace support
