#include <gtest/gtest.h>
TEST(Ogg, Placeholder) {}
