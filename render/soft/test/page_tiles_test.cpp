// Page tiles in frames (filled in below).
#include <gtest/gtest.h>
