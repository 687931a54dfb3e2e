#include <gtest/gtest.h>
TEST(Zv, Placeholder) { EXPECT_TRUE(true); }
