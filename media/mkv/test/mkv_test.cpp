#include <gtest/gtest.h>
TEST(Mkv, Placeholder) {}
