// Shelf packing: placements, strip choice and the page's limits.
#include <gtest/gtest.h>

#include "msdf/msdf.h"

namespace {

struct Place {
    int64_t x, y;
    bool ok;
};

Place put(msdf::Atlas& a, int64_t w, int64_t h) {
    msdf::Atlas_Place p = msdf::atlas_alloc(&a, w, h);
    return {p.x, p.y, p.ok};
}

TEST(Atlas, ShelfRules) {
    msdf::Atlas a = msdf::atlas_init(1024, 1024, {});
    Place p = put(a, 10, 20);
    EXPECT_TRUE(p.ok && p.x == 0 && p.y == 0);
    p = put(a, 5, 20);
    EXPECT_TRUE(p.ok && p.x == 11 && p.y == 0);
    p = put(a, 5, 10); // H 11: a strip of 21 is too tall for it (11 * 3 / 2 + 4 = 20)
    EXPECT_TRUE(p.ok && p.x == 0 && p.y == 21);
    p = put(a, 5, 14); // H 15, limit 26: the 21 strip serves
    EXPECT_TRUE(p.ok && p.x == 17 && p.y == 0);
    msdf::atlas_destroy(&a);
}

TEST(Atlas, SmallestFittingStripWins) {
    msdf::Atlas a = msdf::atlas_init(100, 1024, {});
    put(a, 60, 29); // strip of 30 at y 0
    put(a, 60, 24); // too wide for what is left of it: a strip of 25 at y 30
    Place p = put(a, 10, 23);
    EXPECT_TRUE(p.ok && p.y == 30 && p.x == 61);
    msdf::atlas_destroy(&a);
}

TEST(Atlas, Limits) {
    msdf::Atlas a = msdf::atlas_init(1024, 1024, {});
    EXPECT_FALSE(put(a, 1024, 10).ok);
    Place p = put(a, 1023, 1023);
    EXPECT_TRUE(p.ok && p.x == 0 && p.y == 0);
    msdf::atlas_destroy(&a);

    msdf::Atlas b = msdf::atlas_init(100, 100, {});
    put(b, 10, 59);                  // strip of 60
    put(b, 10, 29);                  // strip of 30: 60 is too tall for it; 90 rows used
    EXPECT_FALSE(put(b, 10, 12).ok); // both strips too tall, 10 rows left: room only to the right
    msdf::atlas_destroy(&b);
}

} // namespace
