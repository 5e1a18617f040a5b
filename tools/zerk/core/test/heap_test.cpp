// The heap: ordered maps through removals, the three comparisons, ints past 48 bits, and the
// collector (what it keeps, what it frees, its byte count, secrets zeroed).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/par.h"
#include "tools/zerk/core/test/support.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {
namespace {

using testing::Test_Vm;

// Builds values straight through the heap's own functions, with no script, and checks what comes
// back. Each test makes its own machine, so no objects or byte counts carry over from one to the
// next. The map, equality and order tests hold their values in C++ locals and never call collect.
// The collector tests do call it, with the number of registers that count as roots, so whatever
// must survive is first put in a low register or in the machine's kept list.
Value text(Vm* vm, const char* s) { return text_new(vm, s); }

// Joins the live keys in entry order. A removed entry stays among the first used ones under a
// k_removed mark, so it has to be skipped before its key is read as a text. The other keys must be
// texts.
std::string keys_of(Map_Obj* m) {
    std::string out;
    for (int64_t i = 0; i < m->used; ++i) {
        if (m->entries[i].key == k_removed) continue;
        out += text_view(m->entries[i].key);
    }
    return out;
}

TEST(Heap, MapKeepsInsertionOrderThroughRemoveAndReAdd) {
    Test_Vm t;
    Map_Obj* m = map_new(t.get());
    for (const char* k : {"a", "b", "c"}) map_set(t.get(), m, text(t.get(), k), make_small_int(1));
    EXPECT_TRUE(map_remove(m, text(t.get(), "b")));
    EXPECT_FALSE(map_remove(m, text(t.get(), "b")));
    EXPECT_EQ(keys_of(m), "ac");
    map_set(t.get(), m, text(t.get(), "b"), make_small_int(2));
    // The re-added key goes after c and does not return to its old place between a and c.
    EXPECT_EQ(keys_of(m), "acb");
    map_set(t.get(), m, text(t.get(), "a"), make_small_int(3)); // a new value keeps its place
    EXPECT_EQ(keys_of(m), "acb");
    EXPECT_EQ(m->count, 3);
}

// A window of four keys slides over 10000 inserts: step i adds i and removes i - 4, so at most
// five are live at once and 9996 to 9999 remain. If removed entries were never reclaimed, the
// capacity would grow with the inserts and not stay within 16.
TEST(Heap, MapEntriesStayBoundedUnderChurn) {
    Test_Vm t;
    Map_Obj* m = map_new(t.get());
    for (int i = 0; i < 10000; ++i) {
        map_set(t.get(), m, make_small_int(i), k_true);
        if (i >= 4) { EXPECT_TRUE(map_remove(m, make_small_int(i - 4))); }
    }
    EXPECT_EQ(m->count, 4);
    EXPECT_LE(m->ecap, 16);
    for (int i = 9996; i < 10000; ++i) EXPECT_NE(map_find(m, make_small_int(i)), nullptr);
}

TEST(Heap, LargeIntKeyIsFoundByAnEqualValue) {
    Test_Vm t;
    Map_Obj* m = map_new(t.get());
    int64_t big = int64_t(1) << 50;
    map_set(t.get(), m, make_int(t.get(), big), text(t.get(), "x"));
    Value again = make_int(t.get(), big);
    // Makes sure the key really is past the word's range. The two equal ints come from separate
    // make_int calls, so the lookup must compare their numbers.
    ASSERT_TRUE(is_big_int(again));
    Map_Entry* e = map_find(m, again);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(text_view(e->val), "x");
}

TEST(Heap, IntsLeaveAndReturnToTheWord) {
    Test_Vm t;
    EXPECT_TRUE(is_small_int(make_int(t.get(), k_small_max)));
    EXPECT_TRUE(is_big_int(make_int(t.get(), k_small_max + 1)));
    EXPECT_TRUE(is_small_int(make_int(t.get(), k_small_min)));
    EXPECT_TRUE(is_big_int(make_int(t.get(), k_small_min - 1)));
    // This compares the values themselves, so a number that fits the word must have one form.
    EXPECT_EQ(make_int(t.get(), (k_small_max + 1) - 1), make_small_int(k_small_max));
}

struct Eq_Case {
    const char* what;
    Value a, b;
    int expect; // 1 equal, 0 unequal, -1 fails
    // Compared just when expect is -1; the other cases leave it empty.
    const char* message;
};

TEST(Heap, ScriptEqualityTable) {
    Test_Vm t;
    Vm* vm = t.get();
    auto list = [&](std::initializer_list<Value> items) {
        List_Obj* l = list_new(vm, 0);
        for (Value v : items) list_append(vm, l, v);
        return obj_value(l);
    };
    // Takes the keys in the order they are inserted, so two maps can hold the same pairs in
    // different orders.
    auto map2 = [&](const char* k1, Value v1, const char* k2, Value v2) {
        Map_Obj* m = map_new(vm);
        map_set(vm, m, text(vm, k1), v1);
        map_set(vm, m, text(vm, k2), v2);
        return obj_value(m);
    };
    Value secret1 = text(vm, "pw");
    // A secret here is a text object with its kind changed; its bytes stay where they were.
    as_obj(secret1)->kind = Obj_Kind::Secret;
    Value secret2 = text(vm, "pw");
    as_obj(secret2)->kind = Obj_Kind::Secret;
    // The function is compared and never called, so it needs no code.
    Value fn = obj_value(fn_new(vm, nullptr, 1, 0));
    double nan = std::numeric_limits<double>::quiet_NaN();
    // The 2^53+1 case guards against comparing through doubles: 9007199254740993 rounds to
    // 9007199254740992.0, which would make the two look equal.
    const Eq_Case cases[] = {
        {"1 and 1.0", make_small_int(1), make_float(1.0), 1, ""},
        {"0.0 and -0.0", make_float(0.0), make_float(-0.0), 1, ""},
        {"NaN and itself", make_float(nan), make_float(nan), 0, ""},
        {"1 and 1.5", make_small_int(1), make_float(1.5), 0, ""},
        {"2^53+1 and its rounded float", make_int(vm, (int64_t(1) << 53) + 1),
         make_float(9007199254740992.0), 0, ""},
        {"nil and 1", k_nil, make_small_int(1), 0, ""},
        {"nil and nil", k_nil, k_nil, 1, ""},
        {"texts", text(vm, "ab"), text(vm, "ab"), 1, ""},
        {"[1, [2]] twice", list({make_small_int(1), list({make_small_int(2)})}),
         list({make_small_int(1), list({make_small_int(2)})}), 1, ""},
        {"maps in other orders", map2("x", make_small_int(1), "y", make_small_int(2)),
         map2("y", make_small_int(2), "x", make_small_int(1)), 1, ""},
        {"function with itself", fn, fn, 1, ""},
        {"two secrets of one text", secret1, secret2, 1, ""},
        {"text and int", text(vm, "1"), make_small_int(1), -1,
         "a text and an int can't be compared"},
        {"bool and int", k_true, make_small_int(1), -1, "a bool and an int can't be compared"},
        {"list and map", list({}), obj_value(map_new(vm)), -1,
         "a list and a map can't be compared"},
        {"secret and text", secret1, text(vm, "pw"), -1, "a secret and a text can't be compared"},
    };
    for (const Eq_Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that a message checked below comes from this case and not an earlier one.
        vm->message.clear();
        bool eq = false;
        bool ok = values_equal(vm, c.a, c.b, 0, &eq);
        if (c.expect < 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(vm->message, c.message);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(eq, c.expect == 1);
        }
    }
    // Two different function values are never equal.
    bool eq = true;
    // eq starts as true, so the false below must have been written by this call.
    EXPECT_TRUE(values_equal(vm, fn, obj_value(fn_new(vm, nullptr, 1, 0)), 0, &eq));
    EXPECT_FALSE(eq);
}

TEST(Heap, EqualityDepthLimit) {
    Test_Vm t;
    Vm* vm = t.get();
    // Gives lists nested the stated number deep, the innermost empty: 1 is a lone empty list, 3 is
    // [[[]]]. Two calls share no list, so a comparison has to go down through every level.
    auto nested = [&](int levels) {
        Value v = obj_value(list_new(vm, 0));
        for (int i = 1; i < levels; ++i) {
            List_Obj* l = list_new(vm, 1);
            list_append(vm, l, v);
            v = obj_value(l);
        }
        return v;
    };
    bool eq;
    // Counting from depth 0, the innermost of 201 lists lies at depth 200, the last one allowed.
    // One more level makes the comparison fail, which is not the same as unequal.
    EXPECT_TRUE(values_equal(vm, nested(201), nested(201), 0, &eq));
    EXPECT_TRUE(eq);
    EXPECT_FALSE(values_equal(vm, nested(202), nested(202), 0, &eq));
    EXPECT_EQ(vm->message, "these values go too deep to compare");
}

struct Order_Case {
    const char* what;
    Value a, b;
    int expect; // 1 a < b, 0 not, -1 fails
};

TEST(Heap, ScriptOrderTable) {
    Test_Vm t;
    Vm* vm = t.get();
    auto list = [&](std::initializer_list<Value> items) {
        List_Obj* l = list_new(vm, 0);
        for (Value v : items) list_append(vm, l, v);
        return obj_value(l);
    };
    Value one = make_small_int(1), two = make_small_int(2), zero = make_small_int(0);
    // Texts go by bytes: z is 0x7a, below 0xc3. INT64_MAX as a double would round up to 2^63 and
    // no longer be less, so that case needs an exact comparison. [1] against [0.5] shows that an
    // int and a float inside lists are ordered by number.
    const Order_Case cases[] = {
        {"[1, 2] before [1, 2, 0]", list({one, two}), list({one, two, zero}), 1},
        {"ab before b", text(vm, "ab"), text(vm, "b"), 1},
        {"z before e acute (bytes)", text(vm, "z"), text(vm, "\xc3\xa9"), 1},
        {"1 before 1.5", one, make_float(1.5), 1},
        {"2^63 float after every int", make_small_int(5), make_float(9223372036854775808.0), 1},
        {"int64 max before 2^63", make_int(vm, INT64_MAX), make_float(9223372036854775808.0), 1},
        {"NaN is never before", make_float(std::nan("")), one, 0},
        {"list items of two kinds", list({one}), list({make_float(0.5)}), 0},
        {"nil and 1", k_nil, one, -1},
        {"list items that can't be ordered", list({one}), list({text(vm, "a")}), -1},
    };
    for (const Order_Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm->message.clear();
        bool lt = false;
        bool ok = order(vm, c.a, c.b, false, &lt);
        if (c.expect < 0) {
            EXPECT_FALSE(ok);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(lt, c.expect == 1);
        }
    }
    vm->message.clear();
    bool r;
    EXPECT_FALSE(order(vm, k_nil, one, false, &r));
    EXPECT_EQ(vm->message, "nil and an int can't be put in order");
}

// Registers 0..n-1 are the roots passed to collect.
TEST(Collector, KeepsWhatIsReachableAndFreesTheRest) {
    Test_Vm t;
    Vm* vm = t.get();
    List_Obj* kept = list_new(vm, 0);
    Map_Obj* inner = map_new(vm);
    map_set(vm, inner, text(vm, "k"), text(vm, "v"));
    list_append(vm, kept, obj_value(inner));
    // Register 0 is the one root: the map and its texts live on through the list.
    vm->regs[0] = obj_value(kept);
    for (int i = 0; i < 1000; ++i) list_new(vm, 8); // dropped at once
    vm->regs[1] = text(vm, "above the roots");      // not counted as a root below
    collect(vm, 1);
    int64_t live = 0;
    // Counted before the lookup below makes another text, which would raise the number to 5.
    for (Obj* o = vm->heap.objects; o; o = o->link) ++live;
    EXPECT_EQ(live, 4); // the list, the map and its two texts
    EXPECT_EQ(text_view(map_find(inner, text(vm, "k"))->val), "v");
}

TEST(Collector, ByteCountNeverDrifts) {
    Test_Vm t;
    Vm* vm = t.get();
    vm->regs[0] = obj_value(list_new(vm, 0));
    // Collecting first leaves in base just what survives with this one root, so every later round
    // must come back to exactly that figure.
    collect(vm, 1);
    int64_t base = vm->heap.bytes;
    EXPECT_EQ(base, heap_walk_bytes(vm));
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 200; ++i) {
            List_Obj* l = list_new(vm, 0);
            // The varying lengths, up to 36 items here, 12 map entries and 1393 text bytes below,
            // make lists and maps grow through several sizes. A growth or a release counted
            // wrongly would show as drift.
            for (int k = 0; k < i % 37; ++k) list_append(vm, l, text(vm, "xx"));
            Map_Obj* m = map_new(vm);
            for (int k = 0; k < i % 13; ++k) map_set(vm, m, make_small_int(k), k_nil);
            text_new(vm, std::string(static_cast<size_t>(i * 7), 'q'));
        }
        collect(vm, 1);
        // The first check finds bytes lost or left over since the start; the second compares the
        // running count with a fresh walk of the heap.
        EXPECT_EQ(vm->heap.bytes, base) << "round " << round;
        EXPECT_EQ(vm->heap.bytes, heap_walk_bytes(vm));
    }
}

TEST(Collector, SecretsAreZeroedWhenCollected) {
    Test_Vm t;
    Vm* vm = t.get();
    Value s = text(vm, "hunter2-secret");
    as_obj(s)->kind = Obj_Kind::Secret;
    const char* bytes = as_text(s)->bytes();
    // With no registers as roots, nothing holds the secret and it is collected.
    collect(vm, 0);
    // 14 is the length of the secret's text.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

// The first threshold is 32 MiB for the script's machine and a worker's alike; after a
// collection it is twice the live bytes, and never less than 32 MiB.
TEST(Collector, ThresholdFollowsTheLiveSize) {
    Test_Vm script;
    Vm* worker = new_worker_vm(script.get(), 1);
    ASSERT_NE(worker, nullptr);
    for (Vm* vm : {script.get(), worker}) {
        EXPECT_EQ(vm->heap.threshold, 0x2000000);
        // Twice the little that is live falls below the floor, so the threshold stays put.
        collect(vm, 0);
        EXPECT_EQ(vm->heap.threshold, 0x2000000);
        EXPECT_FALSE(vm->heap.collect_wanted);
    }
    worker_vm_destroy(worker);
    Vm* vm = script.get();
    // 20 MiB live: the next collection comes at 40.
    List_Obj* big = list_new(vm, 0);
    // 20 << 17 is 2621440 places of 8 bytes, which is 20 MiB. The list stays empty: reserved room
    // counts as live bytes, not just the items.
    list_reserve(vm, big, 20 << 17);
    vm->regs[0] = obj_value(big);
    collect(vm, 1);
    EXPECT_EQ(vm->heap.threshold, 2 * vm->heap.bytes);
    EXPECT_GT(vm->heap.threshold, 0x2000000);
    vm->regs[0] = k_nil;
    collect(vm, 0);
    EXPECT_EQ(vm->heap.threshold, 0x2000000);
    // With this set the threshold becomes -1, which any byte count exceeds.
    vm->heap.collect_always = true;
    collect(vm, 0);
    EXPECT_EQ(vm->heap.threshold, -1);
}

// Garbage made and collected at safe points cycles through the same blocks: the chunks a
// machine takes from the system stay within its threshold (32 MiB: 33 chunks of 1 MiB and a
// few partly used).
TEST(Collector, GarbageCyclesThroughFewChunks) {
    Test_Vm t;
    Vm* vm = t.get();
    Value kept = text(vm, "kept");
    // The kept list is a root of its own, so this text survives collections that are given no
    // registers.
    vm->kept.push_back(kept);
    for (int i = 0; i < 4000000; ++i) { // 128 MB of boxed ints
        (void)make_int(vm, (int64_t(1) << 50) + i);
        // The loop acts as the safe point, collecting once the heap asks for it. At 32 bytes an
        // int, the 32 MiB threshold is passed about three times.
        if (vm->heap.collect_wanted) collect(vm, 0);
    }
    // Without reuse of freed blocks, 128 MB would take over 120 chunks.
    EXPECT_LE(vm->heap.chunks.size(), 35u);
    EXPECT_EQ(text_view(kept), "kept");
}

} // namespace
} // namespace zerk_core
