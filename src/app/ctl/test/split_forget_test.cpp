// Splits opened and closed again and again, each with what the control port and the rules
// keep for it (a watch rule, a rule's fire record, keep-going, a waiting text): nothing of
// theirs is left behind, and the memory in use does not grow (the sanitizer's leak check
// covers what is freed); the questions waiting in a split that goes are refused.
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <gtest/gtest.h>

#include "src/app/ctl/exec.h"
#include "src/app/jobs/agents.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

ctl::Answer run(kivo_test::One_Window& o, ctl::Words words) {
    ctl::Ctl_Request r;
    r.caller = "test";
    r.words = std::move(words);
    return app::ctl_do(o.app, *o.w, r);
}

// The memory in use in KiB: under the address sanitizer the bytes allocated and not freed
// (freed memory waits in its quarantine and would count as resident), else the resident size.
long in_use_kib() {
#if defined(__SANITIZE_ADDRESS__)
    return (long)(__sanitizer_get_current_allocated_bytes() / 1024);
#endif
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

TEST(Split_Forget, ThousandSplitsLeaveNothing) {
    kivo_test::One_Window o;
    const std::string first = std::to_string(o.w->focused->id);
    const size_t panes = o.app.wins.panes.size();
    auto cycle = [&] {
        ctl::Answer made = run(o, {"split", first, "right"});
        ASSERT_TRUE(made.ok) << made.text;
        const std::string id = made.text;
        ASSERT_TRUE(run(o, {"rule-add", id, "--word", "ok", "--answer", "y"}).ok);
        ASSERT_TRUE(run(o, {"continue", id, "--idle", "5", "--message", "go on"}).ok);
        app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, std::stoll(id));
        sc.trig.rates[1].count = 1;
        sc.trig.waiting.push_back({"a waiting text", "rule"});
        ASSERT_EQ(run(o, {"close", id}).text, "closed");
        app::ctl_splits_tick(o.app);
        EXPECT_EQ(app::split_ctl_find(o.app.ctl.splits, std::stoll(id)), nullptr);
    };
    for (int i = 0; i < 100; ++i) cycle();
    const long before = in_use_kib();
    for (int i = 0; i < 900; ++i) cycle();
    const long after = in_use_kib();
    EXPECT_EQ(o.app.wins.panes.size(), panes);
    EXPECT_LE(o.app.ctl.splits.splits.size(), 1u);
    EXPECT_LT(after - before, 2048) << before << " KiB, then " << after << " KiB";
}

// A split that goes with two questions to the person waiting in it (one shown, one queued)
// refuses both, so that neither asker waits for an answer that cannot come.
TEST(Split_Forget, WaitingQuestionsAreRefused) {
    kivo_test::One_Window o;
    ctl::Answer made = run(o, {"split", std::to_string(o.w->focused->id), "right"});
    ASSERT_TRUE(made.ok) << made.text;
    const int64_t id = std::stoll(made.text);
    ctl::Ctl_Request first, second;
    auto ask = [&](ctl::Ctl_Request* waiter) {
        auto a = std::make_unique<app::Send_Ask>();
        a->who = "tool", a->text = "hi", a->split = id, a->waiter = waiter;
        return a;
    };
    app::split_ctl(o.app.ctl.splits, id).ask = ask(&first);
    o.app.ctl.splits.waiting.push_back(ask(&second));
    ASSERT_EQ(run(o, {"close", made.text}).text, "closed");
    app::ctl_splits_tick(o.app);
    for (ctl::Ctl_Request* r : {&first, &second}) {
        EXPECT_TRUE(r->done);
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->answer, "the person said no");
    }
    EXPECT_TRUE(o.app.ctl.splits.waiting.empty());
    EXPECT_EQ(app::split_ctl_find(o.app.ctl.splits, id), nullptr);
}

} // namespace
