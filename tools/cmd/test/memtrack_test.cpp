// The allocation tracker behind KIVOTOOL_MEMTRACK: misuse is recorded and reported with status
// 70; held memory is listed only when asked.
#include <cstring>
#include <gtest/gtest.h>

#include "tools/cmd/kt/memtrack.h"
#include "tools/cmd/test/capture.h"

namespace {

struct Tracker {
    kt::Memtrack* t = kt::memtrack_new(kt::heap_allocator(), kt::Memtrack_Options{});
    kt::Allocator a = kt::memtrack_allocator(t);
    ~Tracker() { kt::memtrack_free(t); }
};

TEST(Memtrack, MisuseIsRecorded) {
    struct Case {
        const char* name;
        void (*act)(kt::Allocator a);
        const char* what;
    };
    const Case cases[] = {
        {"double free",
         [](kt::Allocator a) {
             void* p = kt::mem_alloc(a, 8);
             kt::mem_free(a, p);
             kt::mem_free(a, p);
         },
         "double free"},
        {"foreign free",
         [](kt::Allocator a) {
             static char not_ours[32];
             kt::mem_free(a, not_ours + 16);
         },
         "foreign free"},
        {"write past the end",
         [](kt::Allocator a) {
             auto* p = static_cast<char*>(kt::mem_alloc(a, 8));
             p[8] = 'x';
         },
         "guard bytes damaged"},
        {"write after free",
         [](kt::Allocator a) {
             auto* p = static_cast<char*>(kt::mem_alloc(a, 8));
             kt::mem_free(a, p);
             p[3] = 'x'; // still held back by the tracker, so this is its memory
         },
         "write after free"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker tr;
        c.act(tr.a);
        kt::memtrack_check(tr.t);
        EXPECT_GE(kt::memtrack_error_count(tr.t), 1);
        kt_test::Capture cap({}, "cat");
        int status = kt::memtrack_exit_hook(tr.t)(0);
        EXPECT_EQ(status, 70);
        EXPECT_EQ(cap.rec.err().rfind("cat: memtrack: ", 0), 0u) << cap.rec.err();
        EXPECT_NE(cap.rec.err().find(std::string("  error ") + c.what), std::string::npos)
            << cap.rec.err();
    }
}

TEST(Memtrack, HeldMemoryIsListedOnlyWhenAsked) {
    Tracker tr;
    kt::Alloc_Site here{"here.cpp", 12, 3};
    void* a = kt::mem_alloc(tr.a, 100, 16, false, here);
    void* b = kt::mem_alloc(tr.a, 50, 16, false, here);
    auto sites = kt::memtrack_leaks(tr.t);
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].bytes, 150u);
    EXPECT_EQ(sites[0].blocks, 2);
    {
        kt_test::Capture cap({}, "sort");
        EXPECT_EQ(kt::memtrack_exit_hook(tr.t, false)(0), 0);
        EXPECT_EQ(cap.rec.err(), "");
    }
    {
        kt_test::Capture cap({}, "sort");
        EXPECT_EQ(kt::memtrack_exit_hook(tr.t, true)(2), 2);
        EXPECT_EQ(cap.rec.err(),
                  "sort: memtrack: held at exit: 150 bytes in 2 blocks at here.cpp:12\n");
    }
    kt::mem_free(tr.a, a);
    kt::mem_free(tr.a, b);
    EXPECT_TRUE(kt::memtrack_leaks(tr.t).empty());
}

} // namespace
