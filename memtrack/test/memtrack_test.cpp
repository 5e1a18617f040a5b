// The leak tracker: each kind of misuse recorded with its block, what is held, the report.
#include "memtrack/memtrack.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using memtrack::Error_Kind;
using memtrack::Location;

// Exercises the leak tracker through its public calls, each test working on a Fixture that owns
// one tracker over the heap allocator. Blocks are made and freed with known locations, so what the
// tracker recorded can be compared with where the calls claimed to be. The misuse table runs one
// act per fresh tracker and reads back the first error. The later tests compare live totals, leak
// sites and the exact report text, whose numbers follow from the sizes allocated in the test.
const Location kAt{"here.cpp", 7, 3, "test"};
// Its line differs from the one in kAt (9 against 7), so an error that mixed up made_at and
// seen_at would fail the checks.
const Location kElsewhere{"there.cpp", 9, 1, "test"};

// The tracker is destroyed in the destructor, so this happens even when a failed ASSERT returns
// from the test early.
struct Fixture {
    memtrack::Tracker t;
    explicit Fixture(memtrack::Options o = {}) { memtrack::init(t, base::heap_allocator(), o); }
    ~Fixture() { memtrack::destroy(t); }
};

TEST(Memtrack, MisuseIsRecordedWithItsBlock) {
    struct Case {
        const char* name;
        void (*act)(memtrack::Tracker&);
        Error_Kind kind;
        bool strict;
    };
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // in Case; all they need comes in through the tracker argument.
    const Case cases[] = {
        {"double free",
         [](memtrack::Tracker& t) {
             void* p = memtrack::alloc(t, 0, 24, 8, false, kAt);
             memtrack::free_block(t, p, 24, kElsewhere);
             memtrack::free_block(t, p, 24, kElsewhere);
         },
         Error_Kind::Double_Free, false},
        {"write past the end",
         [](memtrack::Tracker& t) {
             auto* p = static_cast<char*>(memtrack::alloc(t, 0, 24, 8, false, kAt));
             // Valid indices are 0 to 23, so this touches the first byte after the block. Nothing
             // is recorded yet: the error is expected from the free that follows, and so carries
             // its location.
             p[24] = 1;
             memtrack::free_block(t, p, 24, kElsewhere);
         },
         Error_Kind::Overrun, false},
        {"write after free",
         [](memtrack::Tracker& t) {
             auto* p = static_cast<char*>(memtrack::alloc(t, 0, 24, 8, false, kAt));
             memtrack::free_block(t, p, 24, kElsewhere);
             // The block was freed on the line before, so the tracker must still hold its memory
             // for the damage to be found. Here check finds it, without another allocation or
             // free.
             p[3] = 1;
             memtrack::check(t, kElsewhere);
         },
         Error_Kind::Use_After_Free, false},
        {"wrong size",
         [](memtrack::Tracker& t) {
             void* p = memtrack::alloc(t, 0, 24, 8, false, kAt);
             // The block was made with 24 bytes. The error is expected to give that size, not the
             // 32 claimed here.
             memtrack::free_block(t, p, 32, kElsewhere);
         },
         Error_Kind::Size_Mismatch, false},
        {"foreign pointer",
         [](memtrack::Tracker& t) {
             // Static storage that no allocator handed out. The case sets strict because otherwise
             // the pointer would go on to the parent allocator to be freed.
             static char outside[8];
             memtrack::free_block(t, outside, 8, kElsewhere);
         },
         Error_Kind::Foreign_Pointer, true},
        {"free all", [](memtrack::Tracker& t) { memtrack::free_all(t, kElsewhere); },
         Error_Kind::Free_All_Asked, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memtrack::Options o;
        o.strict = c.strict;
        Fixture f(o);
        c.act(f.t);
        auto errs = memtrack::errors(f.t);
        // Stops the test when nothing was recorded, since errs[0] is read next. More than one
        // error is accepted; the first one counts.
        ASSERT_GE(errs.size(), 1u);
        EXPECT_EQ(errs[0].kind, c.kind);
        EXPECT_EQ(errs[0].seen_at.line, kElsewhere.line);
        // These two kinds concern no block the tracker made, so there is no size or allocation
        // site to compare.
        if (c.kind != Error_Kind::Foreign_Pointer && c.kind != Error_Kind::Free_All_Asked) {
            EXPECT_EQ(errs[0].size, 24);
            EXPECT_EQ(errs[0].made_at.line, kAt.line);
        }
    }
}

TEST(Memtrack, ForeignPointersPassToTheParentUnlessStrict) {
    Fixture f;
    // Taken from malloc directly, so the tracker has no record of it. The fixture uses default
    // options, unlike the strict case in the table above.
    void* p = malloc(16);
    memtrack::free_block(f.t, p, 16, kAt); // freed by the parent, not recorded
    EXPECT_EQ(memtrack::error_count(f.t), 0);
}

TEST(Memtrack, ResizeMovesAndKeepsBytes) {
    Fixture f;
    // Goes through the base::Allocator interface instead of alloc and free_block, so the adapter's
    // own allocate, resize and free are tested.
    base::Allocator a = memtrack::allocator(f.t);
    auto* p = static_cast<char*>(base::mem_alloc(a, 10));
    memcpy(p, "abcdefghij", 10);
    auto* q = static_cast<char*>(base::mem_resize(a, p, 10, 100));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(memcmp(q, "abcdefghij", 10), 0);
    int64_t bytes, blocks;
    memtrack::live(f.t, &bytes, &blocks);
    // Only the new block counts after the resize: 100 bytes in one block, not 110 in two.
    EXPECT_EQ(bytes, 100);
    EXPECT_EQ(blocks, 1);
    base::mem_free(a, q, 100);
    EXPECT_EQ(memtrack::error_count(f.t), 0);
}

TEST(Memtrack, KeptBackBlocksRecycleInOrder) {
    memtrack::Options o;
    // Two freed blocks may wait at a time. The frees at i = 0 and i = 1 fill that room, and the
    // one at i = 2 pushes out the oldest, which is the damaged one.
    o.keep_freed = 2;
    Fixture f(o);
    char* first = nullptr;
    for (int i = 0; i < 3; ++i) {
        auto* p = static_cast<char*>(memtrack::alloc(f.t, 0, 8, 8, false, kAt));
        if (i == 0) first = p;
        memtrack::free_block(f.t, p, 8, kAt);
        if (i == 0) first[0] = 'x'; // damage while it is kept back
    }
    // The third free recycled the first kept block and found the damage.
    auto errs = memtrack::errors(f.t);
    // Exactly one error: the two undamaged blocks must not be reported.
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].kind, Error_Kind::Use_After_Free);
}

TEST(Memtrack, LeakSitesAndReport) {
    Fixture f;
    int tag = memtrack::tag_add(f.t, "lines");
    // This block and the next share a tag and a location, so they merge into one site of 100 + 50
    // = 150 bytes. The third differs in both and stays apart.
    void* a = memtrack::alloc(f.t, tag, 100, 8, true, kAt);
    void* b = memtrack::alloc(f.t, tag, 50, 8, false, kAt);
    void* c = memtrack::alloc(f.t, 0, 400, 8, false, kElsewhere);
    // The fifth argument asked for zeroed memory; the last byte shows that the clearing reached
    // the end.
    EXPECT_EQ(static_cast<char*>(a)[99], 0);
    auto sites = memtrack::leaks(f.t);
    ASSERT_EQ(sites.size(), 2u);
    // The larger site comes first although it was allocated last.
    EXPECT_EQ(sites[0].bytes, 400);
    EXPECT_EQ(sites[1].bytes, 150);
    EXPECT_EQ(sites[1].blocks, 2);
    EXPECT_STREQ(sites[1].tag, "lines");
    std::string r = memtrack::report(f.t, "kivosh: memtrack");
    EXPECT_EQ(r, "kivosh: memtrack: 3 leaked blocks (550 bytes), 0 errors; peak 550 bytes, 3 "
                 "allocations\n"
                 "  leak       400 bytes in     1 blocks  there.cpp:9:1  [untagged]\n"
                 "  leak       150 bytes in     2 blocks  here.cpp:7:3  [lines]\n");
    // A size of 0 is passed for blocks of 100, 50 and 400 bytes. The empty report below shows that
    // this is not taken as a size mismatch.
    for (void* p : {a, b, c}) memtrack::free_block(f.t, p, 0, kAt);
    EXPECT_EQ(memtrack::report(f.t, "x"), "");
}

TEST(Memtrack, ManyBlocksGrowTheTable) {
    Fixture f;
    std::vector<void*> v;
    for (int i = 0; i < 5000; ++i) v.push_back(memtrack::alloc(f.t, 0, 8, 8, false, kAt));
    // Freeing the even indices first scatters 2,500 removals among the entries that must still be
    // found for the second round.
    for (size_t i = 0; i < v.size(); i += 2) memtrack::free_block(f.t, v[i], 8, kAt);
    int64_t bytes, blocks;
    memtrack::live(f.t, &bytes, &blocks);
    EXPECT_EQ(blocks, 2500);
    for (size_t i = 1; i < v.size(); i += 2) memtrack::free_block(f.t, v[i], 8, kAt);
    EXPECT_EQ(memtrack::error_count(f.t), 0);
}

// What the roots still reach is held, not leaked: a chain of blocks from a root (through a
// pointer into the middle of a block too) is left out of the report; a block nothing points at,
// and one only a lost block points at, are listed.
TEST(Memtrack, HeldBlocksAreLeftOutOfTheReport) {
    Fixture f;
    // Every block in this test is zeroed, so the words not set below cannot hold a stray pointer
    // that would keep another block held.
    auto** head = static_cast<void**>(memtrack::alloc(f.t, 0, 16, 8, true, kAt));
    auto** next = static_cast<void**>(memtrack::alloc(f.t, 0, 32, 8, true, kAt));
    char* tail = static_cast<char*>(memtrack::alloc(f.t, 0, 64, 8, true, kAt));
    head[0] = next;
    next[1] = tail + 40; // into the middle of the last one
    // Nothing points at this block, so it is lost and so is the one it points at: 24 + 8 = 32
    // bytes. The peak covers all five: 16 + 32 + 64 + 24 + 8 = 144.
    auto** lost = static_cast<void**>(memtrack::alloc(f.t, 0, 24, 8, true, kElsewhere));
    void* behind_lost = memtrack::alloc(f.t, 0, 8, 8, true, kElsewhere);
    lost[0] = behind_lost;
    void* root_words[2] = {head, nullptr};
    // A root is a start address and a length in bytes, here the whole two-word array.
    memtrack::Root root{reinterpret_cast<uintptr_t>(root_words), sizeof root_words};
    memtrack::mark_held(f.t, &root, 1);
    EXPECT_EQ(memtrack::report(f.t, "t", true),
              "t: 2 leaked blocks (32 bytes), 0 errors; peak 144 bytes, 5 allocations\n"
              "  leak        32 bytes in     2 blocks  there.cpp:9:1  [untagged]\n");
    // Unmarked again when the root no longer points there: all five are listed.
    root_words[0] = nullptr;
    // Marking again has to clear the marks of the first call, or the three blocks of the chain
    // would stay hidden.
    memtrack::mark_held(f.t, &root, 1);
    // Two sites for five blocks: three were made at kAt and two at kElsewhere.
    EXPECT_EQ(memtrack::leaks(f.t, false).size(), 2u);
    int64_t listed = 0;
    for (const memtrack::Leak_Site& site : memtrack::leaks(f.t, false)) listed += site.blocks;
    EXPECT_EQ(listed, 5);
    for (void* p : {(void*)head, (void*)next, (void*)tail, (void*)lost, behind_lost})
        memtrack::free_block(f.t, p, 0, kAt);
}

// Sites known only by their callers are named by the place procedure, at their first caller in
// the program's own code; two stacks that come out at one place are one line.
void fake_places(const void* const* addresses, size_t count, memtrack::Place* out) {
    // An address that matches neither test, such as 0x400, leaves its entry as the caller passed
    // it. That is how a place that cannot be named is imitated.
    for (size_t i = 0; i < count; ++i) {
        uintptr_t a = reinterpret_cast<uintptr_t>(addresses[i]);
        if (a == 0x100) out[i] = {"/usr/include/c++/12/bits/new_allocator.h", 137, false};
        if (a == 0x200 || a == 0x300) out[i] = {"/src/app/own.cpp", 42, true};
    }
}

TEST(Memtrack, SitesNamedByTheirCallers) {
    Fixture f;
    Location one, two, none;
    // The first caller is library code by the flag in fake_places, so the name must come from the
    // second one, 0x200.
    one.callers[0] = reinterpret_cast<const void*>(0x100);
    one.callers[1] = reinterpret_cast<const void*>(0x200);
    two.callers[0] = reinterpret_cast<const void*>(0x300);
    none.callers[0] = reinterpret_cast<const void*>(0x400);
    void* a = memtrack::alloc(f.t, 0, 10, 8, false, one);
    void* b = memtrack::alloc(f.t, 0, 20, 8, false, two);
    void* c = memtrack::alloc(f.t, 0, 5, 8, false, none);
    // The procedure is set without naming a tracker, so it is put back to null right after the
    // report and does not reach into other tests.
    memtrack::place_proc_set(fake_places);
    std::string r = memtrack::report(f.t, "t");
    memtrack::place_proc_set(nullptr);
    // The stacks of the first two blocks both come out at own.cpp:42, giving 10 + 20 = 30 bytes on
    // one line. The third has no place and is shown by its address.
    EXPECT_EQ(r, "t: 3 leaked blocks (35 bytes), 0 errors; peak 35 bytes, 3 allocations\n"
                 "  leak        30 bytes in     2 blocks  /src/app/own.cpp:42:0  [untagged]\n"
                 "  leak         5 bytes in     1 blocks  0x400:0:0  [untagged]\n");
    for (void* p : {a, b, c}) memtrack::free_block(f.t, p, 0, kAt);
}

} // namespace
