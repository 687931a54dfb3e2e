#include <gtest/gtest.h>
TEST(Installation, Placeholder) { EXPECT_TRUE(true); }
