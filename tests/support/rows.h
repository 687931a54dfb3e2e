// Tables of tests: each row of a group is a GoogleTest test of its own,
// <suite>.<group>/<row>, and a CTest test of that name. CMake reads the
// groups and rows from the source (dorvex_table_rows, cmake/TableRows.cmake);
// the program checks that it registers just those (expectRowsAsRead).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace support {

// The rows registered so far in this program, "<group>/<row>", in order.
std::vector<std::string>& registeredRows();

// A row as a test: a Fixture whose body is run(fixture, row).
template <class Fixture, class Row, void (*run)(Fixture&, const Row&)>
class RowTest : public Fixture {
public:
    explicit RowTest(Row row) : row_(std::move(row)) {}
    void TestBody() override { run(*this, row_); }

private:
    Row row_;
};

// Registers each row (a struct whose first member is its `name`, a C
// identifier) as the test <suite>.<group>/<row>. Called as
// `group("<group>", {Row{.name = "<row>", ...}, ...})` through a function of
// the table's own named group, so that CMake finds the names.
template <class Fixture, class Row, void (*run)(Fixture&, const Row&)>
bool registerRows(const char* suite, const char* group, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        registeredRows().push_back(std::string(group) + "/" + row.name);
        ::testing::RegisterTest(
            suite, registeredRows().back().c_str(), nullptr, nullptr, __FILE__, __LINE__,
            [row]() -> Fixture* { return new RowTest<Fixture, Row, run>(row); });
    }
    return true;
}

// The rows registered are those CMake read from the source (`read`: one
// "<group>/<row>" a line, in order), each named as a C identifier: a row
// CMake cannot read would never run.
void expectRowsAsRead(const std::string& read);

}  // namespace support
