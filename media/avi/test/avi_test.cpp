#include <gtest/gtest.h>
TEST(Avi, Placeholder) {}
