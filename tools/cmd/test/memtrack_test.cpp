// Leak tracking of the tool's runs (KIVOTOOL_MEMTRACK): misuse is reported with status 70, held
// memory is listed only when asked, and a hosted run tracks its own heap.
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <string_view>

#include "memtrack/memtrack.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/test/capture.h"
#include "tools/cmd/test/hosted_harness.h"

namespace {

// Pairs init with destroy, so the tracker is torn down even when a test leaves early. The tests
// declare it before the Capture, which makes the context whose allocator goes through the tracker
// go away first.
struct Tracked {
    memtrack::Tracker t;
    Tracked() { memtrack::init(t, base::heap_allocator(), memtrack::Options{}); }
    ~Tracked() { memtrack::destroy(t); }
};

// Builds the "path:line" text that the report prints for an allocation site. The path is this
// file's __FILE__, so it has to be spelled as the compiler spells it for the recorded site.
std::string here_at(int line) { return std::string(__FILE__) + ":" + std::to_string(line); }

TEST(Memtrack, MisuseEndsTheRunWith70AndTheReport) {
    struct Case {
        const char* name;
        // Returns a block to free once the exit hook has run, or null.
        void* (*act)(base::Allocator a);
        // The wording expected between "  error " and ": block " in the report.
        const char* what;
    };
    const Case cases[] = {
        {"double free",
         [](base::Allocator a) -> void* {
             void* p = base::mem_alloc(a, 8);
             base::mem_free(a, p, 8);
             base::mem_free(a, p, 8);
             return nullptr;
         },
         "freed twice"},
        {"write past the end, found at exit",
         [](base::Allocator a) -> void* {
             auto* p = static_cast<char*>(base::mem_alloc(a, 8));
             // Index 8 is the first byte past the 8 asked for. The block is still held at that
             // point, so it is the exit hook that has to find the damage, and the block is
             // returned for freeing after that.
             p[8] = 'x';
             return p;
         },
         "written past its end"},
        {"write after free",
         [](base::Allocator a) -> void* {
             auto* p = static_cast<char*>(base::mem_alloc(a, 8));
             base::mem_free(a, p, 8);
             p[3] = 'x'; // still held back by the tracker, so this is its memory
             return nullptr;
         },
         "written after it was freed"},
        {"free with another size",
         [](base::Allocator a) -> void* {
             void* p = base::mem_alloc(a, 24);
             base::mem_free(a, p, 32);
             return nullptr;
         },
         "freed or resized with a size that is not its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker for each case, so that an error counted in one can't make the next one end
        // with 70.
        Tracked tr;
        kt_test::Capture cap({}, "cat");
        kt::Tool_Ctx& cx = cap.cx;
        kt::memtrack_attach(cx, tr.t, false);
        // Read after the attach, since the cases must allocate through the tracked allocator and
        // not the one the context had before.
        base::Allocator a = cx.alloc;
        void* left;
        // The line of the Alloc_Site_Scope below, two lines down. Inserting or removing a line
        // between the two breaks the expected site.
        int line = __LINE__ + 2;
        {
            // Names this line as the site of the allocations made inside act, so the report points
            // here and not into the lambda that called mem_alloc.
            kt::Alloc_Site_Scope here;
            left = c.act(a);
        }
        // The run itself would have ended with 0; the recorded misuse turns that into 70.
        EXPECT_EQ(cx.exit_hook(cx, 0), 70);
        std::string err = cap.rec.err();
        // Searching backwards from position 0 can match nowhere but at the start, so this is a
        // prefix test.
        EXPECT_EQ(err.rfind("cat: memtrack: ", 0), 0u) << err;
        EXPECT_NE(err.find(std::string("  error ") + c.what + ": block "), std::string::npos)
            << err;
        EXPECT_NE(err.find(", made at " + here_at(line)), std::string::npos) << err;
        // Just the write past the end returns a block, and that one was made with 8 bytes; for the
        // other cases this is null. It has to wait until the hook has looked at the block.
        base::mem_free(a, left, 8);
    }
}

TEST(Memtrack, HeldMemoryIsListedOnlyWhenAsked) {
    // Shared by both rounds, unlike in the test above. Blocks left over from the first round would
    // therefore show up in the listing of the second.
    Tracked tr;
    for (bool list : {false, true}) {
        SCOPED_TRACE(list);
        kt_test::Capture cap({}, "sort");
        kt::Tool_Ctx& cx = cap.cx;
        kt::memtrack_attach(cx, tr.t, list);
        base::Allocator a = cx.alloc;
        void *small, *big, *elsewhere;
        int line = __LINE__ + 2;
        {
            kt::Alloc_Site_Scope here;
            small = base::mem_alloc(a, 50);
            big = base::mem_alloc(a, 100);
        }
        int other = __LINE__ + 2;
        {
            kt::Alloc_Site_Scope here;
            elsewhere = base::mem_alloc(a, 400);
        }
        // Held memory is no misuse: status 2 goes in and comes back unchanged, whether or not the
        // listing is on.
        EXPECT_EQ(cx.exit_hook(cx, 2), 2);
        // Blocks are summed by site, so 50 and 100 bytes from one scope become "150 bytes in 2
        // blocks". The site with 400 bytes is listed before it although it allocated later.
        EXPECT_EQ(cap.rec.err(),
                  list
                      ? "sort: memtrack: held at exit: 400 bytes in 1 blocks at " + here_at(other) +
                            "\nsort: memtrack: held at exit: 150 bytes in 2 blocks at " +
                            here_at(line) + "\n"
                      : "");
        // Freed after the hook has reported, so that the next round starts with nothing held and
        // the final check finds no leaks.
        for (void* p : {small, big, elsewhere}) base::mem_free(a, p, 0);
    }
    EXPECT_TRUE(memtrack::leaks(tr.t).empty());
}

// Hosted commands that leak a block, or free one twice, through the run's allocator.
int g_leak_line = 0;
kt::Tool_Cmd test_row(const char* name, kt::Tool_Handler h) { return {name, h, "", false, ""}; }

int leaky(kt::Tool_Ctx& cx, std::span<const std::string_view>) {
    // Stored while the command runs, so the test may read it only after a run of this command;
    // before that it is 0. The offset of 1 points at the scope on the next line.
    g_leak_line = __LINE__ + 1;
    kt::Alloc_Site_Scope here;
    (void)base::mem_alloc(cx.alloc, 100);
    return 3;
}

// Returns 0 itself, so a status of 70 from its run can come from nothing but the tracker.
int frees_twice(kt::Tool_Ctx& cx, std::span<const std::string_view>) {
    void* p = base::mem_alloc(cx.alloc, 16);
    base::mem_free(cx.alloc, p, 16);
    base::mem_free(cx.alloc, p, 16);
    return 0;
}

TEST(Memtrack, HostedRunsTrackTheirOwnHeap) {
    const kt::Tool_Cmd leak_row = test_row("leaky", leaky);
    const kt::Tool_Cmd twice_row = test_row("twice", frees_twice);
    kt_test::Hosted_Options leaks, on, empty;
    leaks.env_set = on.env_set = empty.env_set = true;
    leaks.env = {"KIVOTOOL_MEMTRACK=leaks"};
    on.env = {"KIVOTOOL_MEMTRACK=1"};
    empty.env = {"KIVOTOOL_MEMTRACK="};

    auto listed = kt_test::run_hosted_row(leak_row, {}, leaks);
    // The handler's own status 3 survives the listing, as a leak doesn't change how the run ends.
    EXPECT_EQ(listed.err, "leaky: memtrack: held at exit: 100 bytes in 1 blocks at " +
                              here_at(g_leak_line) + "\n");
    EXPECT_EQ(listed.status, 3);
    // With "1" or an empty value the same leak goes unmentioned: no output, and still status 3.
    for (const kt_test::Hosted_Options* quiet : {&on, &empty}) {
        auto r = kt_test::run_hosted_row(leak_row, {}, *quiet);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 3);
    }
    // Run with "1", which shows that misuse is reported without asking for the listing of held
    // memory.
    auto twice = kt_test::run_hosted_row(twice_row, {}, on);
    // Compared up to the semicolon only, so the rest of that line may change freely. Both frees
    // hit the same block, hence one error and no leak.
    EXPECT_EQ(twice.err.rfind("twice: memtrack: 0 leaked blocks (0 bytes), 1 errors;", 0), 0u)
        << twice.err;
    EXPECT_NE(twice.err.find("  error freed twice: block "), std::string::npos) << twice.err;
    EXPECT_EQ(twice.status, 70);
}

} // namespace
