#include <gtest/gtest.h>
TEST(Mp4, Placeholder) {}
