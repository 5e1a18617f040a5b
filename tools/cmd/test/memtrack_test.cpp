// The allocation tracker behind KIVOTOOL_MEMTRACK: misuse is recorded and reported with status
// 70; held memory is listed only when asked.
#include <cstring>
#include <gtest/gtest.h>

#include "tools/cmd/kt/memtrack.h"
#include "tools/cmd/test/capture.h"

namespace {

struct Tracker {
    kt::Memtrack* t = kt::memtrack_new(base::heap_allocator(), kt::Memtrack_Options{});
    base::Allocator a = kt::memtrack_allocator(t);
    ~Tracker() { kt::memtrack_free(t); }
};

TEST(Memtrack, MisuseIsRecorded) {
    struct Case {
        const char* name;
        void (*act)(base::Allocator a);
        const char* what;
    };
    const Case cases[] = {
        {"double free",
         [](base::Allocator a) {
             void* p = base::mem_alloc(a, 8);
             base::mem_free(a, p, 8);
             base::mem_free(a, p, 8);
         },
         "double free"},
        {"foreign free",
         [](base::Allocator a) {
             static char not_ours[32];
             base::mem_free(a, not_ours + 16, 8);
         },
         "foreign free"},
        {"write past the end",
         [](base::Allocator a) {
             auto* p = static_cast<char*>(base::mem_alloc(a, 8));
             p[8] = 'x';
         },
         "guard bytes damaged"},
        {"write after free",
         [](base::Allocator a) {
             auto* p = static_cast<char*>(base::mem_alloc(a, 8));
             base::mem_free(a, p, 8);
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
    void *a, *b;
    int line = __LINE__ + 2;
    {
        kt::Alloc_Site_Scope here;
        a = base::mem_alloc(tr.a, 100);
        b = base::mem_alloc(tr.a, 50);
    }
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
        EXPECT_EQ(cap.rec.err(), "sort: memtrack: held at exit: 150 bytes in 2 blocks at " +
                                     std::string(__FILE__) + ":" + std::to_string(line) + "\n");
    }
    base::mem_free(tr.a, a, 100);
    base::mem_free(tr.a, b, 50);
    EXPECT_TRUE(kt::memtrack_leaks(tr.t).empty());
}

} // namespace
