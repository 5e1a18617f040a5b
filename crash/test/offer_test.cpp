// The crash-report offer over a crash folder: which report is chosen, the markers and the
// ledger it leaves, the outbox's pace and limits, and a report's JSON read back.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

#include "base/file.h"
#include "crash/build.h"
#include "crash/devavuver.h"
#include "crash/offer.h"

namespace fs = std::filesystem;
using crashreport::Offer_State;

namespace {

constexpr int64_t day = 86400, now = 1'800'000'000;

struct Folder {
    std::string dir;
    Folder() {
        char tmpl[] = "/tmp/crash-offer-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Folder() { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void put(const std::string& name, const std::string& text, int64_t age_s = 0) const {
        if (FILE* fp = std::fopen(path(name).c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), fp);
            std::fclose(fp);
        }
        age(name, age_s);
    }
    void age(const std::string& name, int64_t age_s) const {
        utimbuf t{time_t(now - age_s), time_t(now - age_s)};
        utime(path(name).c_str(), &t);
    }
    // A report as finalize writes it, with the given signature, product and kind.
    void report(const std::string& stem, const std::string& signature, int64_t age_s,
                const std::string& product = "KivoTerm", const std::string& kind = "crash") const {
        crashreport::Report r;
        r.signature = signature;
        r.product = product;
        r.kind = kind;
        r.code = "signal 11";
        r.frames.push_back({"kivoterm", "0x10", "draw"});
        r.log = {"one line"};
        put(stem + ".json", crashreport::report_json(r), age_s);
        put(stem + ".txt", "text of " + stem + "\n", age_s);
    }
    std::string read(const std::string& name) const {
        auto t = base::read_file(path(name), 1 << 20);
        return t ? *t : "(missing)";
    }
    bool has(const std::string& name) const { return fs::exists(path(name)); }
};

void fill(crashreport::Offer& o, const Folder& f) {
    o.product = "KivoTerm";
    o.version = "1.0.1";
    o.dir = f.dir;
    o.texts = crashreport::rep("KivoTerm");
    o.crash_heading = o.texts.heading;
    o.crash_body = o.texts.body;
}

// One start: a fresh offer scans the folder; a chosen report is then shown (marker, ledger).
struct Start {
    Offer_State state;
    std::string signature, heading;
};
Start start(const Folder& f, int64_t at = now) {
    crashreport::Offer o;
    fill(o, f);
    o.state = Offer_State::Scanning;
    crashreport::offer_scan(o, at);
    Start s{o.state.load(), o.signature, o.texts.heading};
    if (s.state == Offer_State::Ready) crashreport::offer_shown_run(o, at);
    return s;
}

TEST(CrashOffer, Texts) {
    crashreport::Offer_Texts t = crashreport::rep("KivoTerm");
    EXPECT_EQ(t.heading, "KivoTerm closed unexpectedly last time");
    EXPECT_EQ(t.stuck_heading, "KivoTerm found a part of itself stuck last time");
    EXPECT_NE(t.contents.find("versions of KivoTerm and of this system"), std::string::npos);
    EXPECT_EQ(t.send_label, "Send the report");
    EXPECT_EQ(t.sending_label, "Sending…");
}

TEST(CrashOffer, NothingToOffer) {
    Folder f;
    EXPECT_EQ(start(f).state, Offer_State::None);
    f.report("crash-old", "s1", 15 * day);
    f.put("crash-x.txt", "not a report");
    EXPECT_EQ(start(f).state, Offer_State::None);
    EXPECT_FALSE(f.has("crash-old.asked"));
    EXPECT_FALSE(f.has("asked.log"));
}

TEST(CrashOffer, NewestFirstThenTheRest) {
    Folder f;
    f.report("crash-a", "sa", 2 * day);
    f.report("crash-b", "sb", 1 * day);
    f.report("crash-c", "sb", 3 * day); // the same fault as the newest
    Start first = start(f);
    EXPECT_EQ(first.state, Offer_State::Ready);
    EXPECT_EQ(first.signature, "sb");
    EXPECT_EQ(f.read("crash-b.asked"), "shown\n");
    EXPECT_EQ(f.read("asked.log"), "sb " + std::to_string(now) + "\n");
    // The next start offers the older one; the third, a repeat of the first, is passed over.
    Start second = start(f, now + 60);
    EXPECT_EQ(second.signature, "sa");
    EXPECT_EQ(f.read("crash-c.asked"), "(missing)");
    Start third = start(f, now + 120);
    EXPECT_EQ(third.state, Offer_State::None);
    EXPECT_EQ(f.read("crash-c.asked"), "same signature\n");
    EXPECT_EQ(start(f, now + 180).state, Offer_State::None); // a second start offers nothing
}

TEST(CrashOffer, LedgerWindowAndUpkeep) {
    struct Case {
        const char* name;
        int64_t offered_ago;
        bool offered;
    } cases[] = {{"13 days ago", 13 * day, false}, {"15 days ago", 15 * day, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        f.report("crash-a", "sig", day);
        f.put("asked.log", "sig " + std::to_string(now - c.offered_ago) + "\n");
        EXPECT_EQ(start(f).state == Offer_State::Ready, c.offered);
        EXPECT_EQ(f.read("crash-a.asked"), c.offered ? "shown\n" : "same signature\n");
    }
    // Lines older than 56 days, without a space or without a number go at the next showing.
    Folder f;
    const std::string kept = "young " + std::to_string(now - 55 * day) + "\n" + "padded  " +
                             std::to_string(now - day) + " \n";
    f.put("asked.log",
          "old " + std::to_string(now - 57 * day) + "\n" + "nospace\n" + "word soon\n" + kept);
    crashreport::ledger_add(f.dir, "new", now);
    EXPECT_EQ(f.read("asked.log"), kept + "new " + std::to_string(now) + "\n");
}

TEST(CrashOffer, ProductsKindsAndUnreadable) {
    Folder f;
    f.report("crash-z", "zs", 1 * day, "Zerk");
    f.put("crash-bad.json", "{\"signature\":", 2 * day);
    f.put("crash-nosig.json", "{\"product\":\"KivoTerm\"}", 3 * day);
    f.report("crash-hang", "hs", 4 * day, "KivoTerm", "watchdog");
    f.report("crash-seg", "ss", 5 * day);
    Start hang = start(f);
    EXPECT_EQ(hang.signature, "hs");
    EXPECT_EQ(hang.heading, "KivoTerm found a part of itself stuck last time");
    EXPECT_FALSE(f.has("crash-z.asked")); // another program's report stays a candidate
    EXPECT_EQ(f.read("crash-bad.asked"), "unreadable\n");
    EXPECT_EQ(f.read("crash-nosig.asked"), "unreadable\n");
    Start seg = start(f);
    EXPECT_EQ(seg.signature, "ss");
    EXPECT_EQ(seg.heading, "KivoTerm closed unexpectedly last time");
    EXPECT_FALSE(f.has("crash-z.asked"));
}

std::atomic<int> sends{0};
std::vector<std::string> sent_json;
bool accept_all(const crashreport::Offer&, const std::string& json) {
    ++sends;
    sent_json.push_back(json);
    return true;
}
bool refuse_all(const crashreport::Offer&, const std::string&) {
    ++sends;
    return false;
}

TEST(CrashOffer, SendMarksAndState) {
    struct Case {
        crashreport::Offer_Sender sender;
        Offer_State after;
        bool sent;
    } cases[] = {{accept_all, Offer_State::Sent, true}, {refuse_all, Offer_State::Failed, false}};
    for (const Case& c : cases) {
        Folder f;
        f.report("crash-a", "sa", day);
        crashreport::Offer o;
        fill(o, f);
        o.sender = c.sender;
        crashreport::offer_scan(o, now);
        ASSERT_EQ(o.state.load(), Offer_State::Ready);
        sent_json.clear();
        o.state = Offer_State::Sending;
        crashreport::offer_send_run(o);
        EXPECT_EQ(o.state.load(), c.after);
        EXPECT_EQ(f.read("crash-a.send"), "yes\n");
        EXPECT_EQ(f.has("crash-a.sent"), c.sent);
        if (c.sent) {
            EXPECT_EQ(sent_json.at(0), f.read("crash-a.json")); // exactly as stored
        }
    }
}

TEST(CrashOffer, OutboxPaceAndLimits) {
    Folder f;
    for (const char* s : {"crash-1", "crash-2", "crash-3", "crash-4", "crash-old", "crash-done"}) {
        f.report(s, s, day);
        f.put(std::string(s) + ".send", "yes\n", day);
    }
    f.age("crash-old.send", 31 * day);
    f.put("crash-done.sent", "sent\n");
    f.put("crash-nojson.send", "yes\n");
    crashreport::Offer o;
    fill(o, f);
    o.sender = accept_all;
    f.put("outbox.stamp", "x\n", 59 * 60);
    sends = 0;
    crashreport::outbox_flush(o, now);
    EXPECT_EQ(sends.load(), 0);
    f.age("outbox.stamp", 61 * 60);
    crashreport::outbox_flush(o, now);
    EXPECT_EQ(sends.load(), 3);
    EXPECT_EQ(f.read("outbox.stamp"), "x\n");
    f.age("outbox.stamp", 0); // written at the test's now
    // The fourth waits for the next flush, an hour on; the old and the sent ones never go.
    crashreport::outbox_flush(o, now + 30 * 60);
    EXPECT_EQ(sends.load(), 3);
    crashreport::outbox_flush(o, now + 61 * 60);
    EXPECT_EQ(sends.load(), 4);
    f.age("outbox.stamp", -61 * 60);
    for (const char* s : {"crash-1", "crash-2", "crash-3", "crash-4"})
        EXPECT_EQ(f.read(std::string(s) + ".sent"), "sent\n") << s;
    EXPECT_FALSE(f.has("crash-old.sent"));
    crashreport::outbox_flush(o, now + 200 * 60);
    EXPECT_EQ(sends.load(), 4);
}

TEST(CrashOffer, ReportReadBack) {
    crashreport::Report r;
    r.signature = "abc";
    r.product = "KivoTerm";
    r.message = "quote \" tab \t é \x01";
    r.frames = {{"libc.so.6", "0x1", ""}, {"kivoterm", "0x2", "draw"}};
    r.log = {"a", "b \\ c"};
    crashreport::Report back;
    ASSERT_TRUE(crashreport::report_parse(crashreport::report_json(r), &back));
    EXPECT_EQ(crashreport::report_text(back), crashreport::report_text(r));
    EXPECT_EQ(crashreport::report_json(back), crashreport::report_json(r));
    for (const char* bad : {"", "[]", "{\"a\":1} x", "{\"a\":}", "{\"a\":\"\\q\"}"})
        EXPECT_FALSE(crashreport::report_parse(bad, &back)) << bad;
}

TEST(CrashOffer, ServerAddress) {
    struct Case {
        const char* home;
        const char* api;
        const char* want; // null: the maker's address
    } cases[] = {
        {"/tmp/h", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"/tmp/h", "http://127.0.0.1/x", "http://127.0.0.1/x"},
        {"/tmp/h", "http://127.0.0.1", nullptr},
        {"/tmp/h", "http://localhost:8080", nullptr},
        {"/tmp/h", "https://127.0.0.1:8080", nullptr},
        {"", "http://127.0.0.1:8080", nullptr},
    };
    const std::string maker = [] {
        unsetenv("KIVO_TEST");
        unsetenv("KIVOTERM_HOME");
        unsetenv("KIVOTERM_CRASH_API");
        return devavuver::api_url();
    }();
    EXPECT_TRUE(maker.starts_with("https://") && maker.ends_with("/api/v1/feedback")) << maker;
    for (const Case& c : cases) {
        setenv("KIVOTERM_HOME", c.home, 1);
        setenv("KIVOTERM_CRASH_API", c.api, 1);
        EXPECT_EQ(devavuver::api_url(), c.want ? c.want : maker) << c.home << " " << c.api;
    }
    unsetenv("KIVOTERM_HOME");
    unsetenv("KIVOTERM_CRASH_API");
}

// Former bug: the program's end came while the offer's thread still made reports of the raw
// records, and the process's end took the crypto library down under its hashing (a crash at
// exit). The stop joins the threads at work: the offer may go at once (a thread still at work
// would read it freed), each record is either made into its report or left raw for the next
// start, and no thread of the offer starts afterwards.
TEST(CrashOffer, StopJoinsTheThreadsAtWork) {
    Folder f;
    const std::string raw = "crashreport-raw 1\nproduct: KivoTerm\nversion: 1.0.1\nprogram: "
                            "kivoterm\nexception: segmentation fault\ncode: signal 11\n";
    constexpr int records = 300; // far more than the thread makes before the stop comes
    for (int i = 0; i < records; ++i) f.put("crash-1-" + std::to_string(i) + ".raw", raw);
    auto* o = new crashreport::Offer;
    fill(*o, f);
    devavuver::offer_begin(*o); // the folder's thread, which starts the offer's
    crashreport::offer_stop(*o);
    EXPECT_FALSE(crashreport::offer_spawn(*o, "late", [](crashreport::Offer&) {}));
    delete o;
    int made = 0, left = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(f.dir)) {
        const std::string name = e.path().filename().string();
        made += name.ends_with(".json");
        left += name.ends_with(".raw");
    }
    EXPECT_EQ(made + left, records);
}

} // namespace
