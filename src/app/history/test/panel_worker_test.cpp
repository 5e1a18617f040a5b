// The history panel's search worker against a real history and captured output: batches run
// in arrival order with only their newest search, forgets and pins written as records keyed by
// the command's XXH3, output rows made plain, empty answers without a history, a stop that
// waits for the job under way; and the panel in a window taking the answers in its frame's
// tick (old generations dropped, the chosen command kept chosen after a pin). Also run under
// ThreadSanitizer (make threads).
#include "src/app/history/panel_worker.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "history/outindex.h"
#include "history/records.h"
#include "src/app/history/panel_view.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/windows/test/windows_fixture.h"
#include "test/support/scratch.h"

namespace {

using histpanel::demo_clock_ns;

// A history lent to the worker through a gate the test can hold shut: a job that reaches the
// gate waits there, so the test can queue a whole batch behind it. After each job it notes
// whether "make all" is pinned and "make test" still alive, to show the order jobs ran in.
struct Lender {
    kivo_test::Temp_Dir dir;
    history::History h;
    history::Out_Store out;
    bool with_output = false;
    std::mutex m;
    std::condition_variable cv;
    bool shut = false;
    int waiting = 0, lends = 0;
    std::vector<std::pair<bool, bool>> after; // (pinned "make all", alive "make test")

    Lender() {
        EXPECT_TRUE(history::history_open(h, dir.path + "/history.log"));
        uint64_t id = 1;
        for (const char* c : {"make test", "make all", "ls"}) {
            history::Run_Record r;
            r.id = id;
            r.command = c;
            r.folder = "/w";
            r.status = 0;
            r.start = demo_clock_ns - int64_t(id) * 1000000000;
            EXPECT_TRUE(history::write_record(h, history::Record_Kind::Run, r));
            id += 2;
        }
    }
    ~Lender() {
        if (with_output) history::output_close(out);
        history::history_close(h);
    }
    static bool lend(void* user, void (*use)(void*, history::History&, history::Out_Store*),
                     void* data) {
        auto& l = *static_cast<Lender*>(user);
        std::unique_lock<std::mutex> hold(l.m);
        l.waiting++;
        l.cv.notify_all();
        l.cv.wait(hold, [&] { return !l.shut; });
        l.waiting--;
        use(data, l.h, l.with_output ? &l.out : nullptr);
        l.lends++;
        uint32_t all = history::unique_of(l.h.index, "make all");
        uint32_t test = history::unique_of(l.h.index, "make test");
        l.after.push_back({all != history::no_row && l.h.index.uniques[all].pinned,
                           test != history::no_row && l.h.index.uniques[test].live});
        l.cv.notify_all();
        return true;
    }
    void hold_gate() {
        std::lock_guard<std::mutex> g(m);
        shut = true;
    }
    // Waits until a job stands at the shut gate.
    void wait_arrival() {
        std::unique_lock<std::mutex> hold(m);
        cv.wait_for(hold, std::chrono::seconds(10), [&] { return waiting > 0; });
    }
    void open_gate() {
        std::lock_guard<std::mutex> g(m);
        shut = false;
        cv.notify_all();
    }
};

std::atomic<int> publications{0};
void count_wake() { publications++; }

// The commands whose forgetting went to the other computers.
std::mutex shared_lock;
std::vector<std::string> shared_forgets;
void share_forget(void*, const std::string& command) {
    std::lock_guard<std::mutex> g(shared_lock);
    shared_forgets.push_back(command);
}

app::Hpn_Job search(uint64_t generation, std::string query, bool output = false) {
    app::Hpn_Job j;
    j.kind = app::Job_Kind::Search;
    j.generation = generation;
    j.query = std::move(query);
    j.folder = "/w";
    j.now = demo_clock_ns;
    j.output_mode = output;
    return j;
}

app::Hpn_Job about(app::Job_Kind kind, std::string command, bool pin = false) {
    app::Hpn_Job j;
    j.kind = kind;
    j.text = std::move(command);
    j.pin = pin;
    return j;
}

// Waits for the n-th publication and takes the results.
app::Hpn_Results results_after(int n) {
    for (int i = 0; i < 2000 && publications.load() < n; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(publications.load(), n);
    app::Hpn_Results r;
    EXPECT_TRUE(app::hpn_take_results(&r));
    return r;
}

std::vector<std::string> commands(const app::Hpn_Results& r) {
    std::vector<std::string> out;
    for (const auto& row : r.rows) out.push_back(row.command);
    return out;
}

TEST(HistPanelWorker, BatchesRunInOrderWithTheirNewestSearch) {
    Lender l;
    publications = 0;
    shared_forgets.clear();
    ASSERT_TRUE(app::hpn_start(Lender::lend, &l, count_wake, share_forget));
    l.hold_gate();
    app::hpn_push(search(1, "m"));
    l.wait_arrival();
    // Five keys typed while that search runs, then a batch of mixed jobs behind them.
    for (const char* q : {"ma", "mak", "make", "make ", "make t"}) app::hpn_push(search(2, q));
    l.open_gate();
    // The slot keeps the latest publication: the first search's, then the typed query's.
    app::Hpn_Results typed = results_after(2);
    EXPECT_EQ(typed.generation, 2u);
    EXPECT_EQ(commands(typed), std::vector<std::string>{"make test"})
        << "only the search for the whole query ran";
    EXPECT_EQ(l.lends, 2);

    l.hold_gate();
    app::hpn_push(search(3, "zzz"));
    l.wait_arrival();
    app::hpn_push(about(app::Job_Kind::Pin, "make all", true));
    app::hpn_push(search(4, "ls"));
    app::hpn_push(about(app::Job_Kind::Forget, "make test"));
    app::Hpn_Job last = search(5, "make");
    last.keep_chosen = true;
    app::hpn_push(last);
    l.open_gate();
    app::Hpn_Results batch = results_after(4);
    EXPECT_EQ(batch.generation, 5u);
    EXPECT_TRUE(batch.keep_chosen);
    EXPECT_EQ(commands(batch), std::vector<std::string>{"make all"});
    ASSERT_EQ(batch.rows.size(), 1u);
    EXPECT_TRUE(batch.rows[0].pinned);
    // Jobs after the first search: Pin, Forget, then the last Search (the "ls" one skipped).
    ASSERT_EQ(l.after.size(), 6u);
    std::vector<std::pair<bool, bool>> order(l.after.begin() + 3, l.after.end());
    EXPECT_EQ(order,
              (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {true, false}}));
    app::hpn_stop();
    // The forget, and only it, went to the other computers.
    EXPECT_EQ(shared_forgets, std::vector<std::string>{"make test"});

    // The log holds a Pin and a Forget record, each keyed by its command's XXH3-64 (seed 0).
    auto bytes = base::read_file(l.dir.path + "/history.log", 1 << 20);
    ASSERT_TRUE(bytes);
    const std::string& b = bytes.value();
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    std::vector<std::pair<history::Record_Kind, uint64_t>> keyed;
    for (int64_t at = 0; at < int64_t(b.size());) {
        uint32_t len = history::frame_at(p, int64_t(b.size()), at);
        ASSERT_GT(len, 12u) << "frame at " << at;
        history::Decoded_Record d = history::decode(p + at + 12, len - 12, len);
        if (d.kind == history::Record_Kind::Pin || d.kind == history::Record_Kind::Forget)
            keyed.push_back({d.kind, d.key});
        at += len;
    }
    EXPECT_EQ(keyed, (std::vector<std::pair<history::Record_Kind, uint64_t>>{
                         {history::Record_Kind::Pin, XXH3_64bits("make all", 8)},
                         {history::Record_Kind::Forget, XXH3_64bits("make test", 9)}}));
}

// Output search: a query of spaces gives nothing; hits become rows with their run's command,
// a snippet made one plain line, spans inside the snippet and the command's pin.
TEST(HistPanelWorker, OutputRows) {
    Lender l;
    l.with_output = true;
    ASSERT_TRUE(history::output_open(l.out, l.dir.path));
    ASSERT_TRUE(history::output_append(l.out, 1, "ok\tlinked\r\x1b[31m widget \x7f done\n"));
    ASSERT_TRUE(history::output_append(l.out, 3, "nothing of note"));
    ASSERT_TRUE(outindex::index_pass(l.out, &l.h.index));
    history::Run_Record none;
    ASSERT_TRUE(history::write_record(l.h, history::Record_Kind::Pin, none,
                                      history::command_key("make test")));
    publications = 0;
    ASSERT_TRUE(app::hpn_start(Lender::lend, &l, count_wake));
    app::hpn_push(search(1, " \t ", true));
    app::Hpn_Results blank = results_after(1);
    EXPECT_TRUE(blank.rows.empty());
    EXPECT_EQ(blank.total, 0);
    app::hpn_push(search(2, "  widget ", true));
    app::Hpn_Results hit = results_after(2);
    ASSERT_EQ(hit.rows.size(), 1u);
    EXPECT_EQ(hit.total, 1);
    const histpanel::Result_Row& r = hit.rows[0];
    EXPECT_EQ(r.command, "make test");
    EXPECT_EQ(r.run_id, 1u);
    EXPECT_TRUE(r.pinned);
    EXPECT_EQ(r.snippet.find_first_of(std::string("\t\r\n\x1b\x7f", 5)), std::string::npos)
        << r.snippet;
    ASSERT_FALSE(r.spans.empty());
    for (auto [a, b] : r.spans) {
        EXPECT_LE(b, int64_t(r.snippet.size()));
        EXPECT_EQ(r.snippet.substr(size_t(a), size_t(b - a)), "widget");
    }
    // Fetching the run's output hands the whole captured text over.
    app::Hpn_Job fetch;
    fetch.kind = app::Job_Kind::Fetch_Output;
    fetch.run_id = 1;
    app::hpn_push(fetch);
    std::string text;
    for (int i = 0; i < 2000 && !app::hpn_take_output(&text); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(text, "ok\tlinked\r\x1b[31m widget \x7f done\n");
    app::hpn_stop();
}

bool no_history(void*, void (*)(void*, history::History&, history::Out_Store*), void*) {
    return false;
}

// Without a history a search still answers (no rows, its generation), and the other jobs are
// dropped; a stop while a search waits at the gate lets that search finish first.
TEST(HistPanelWorker, NoHistoryAndStopping) {
    publications = 0;
    shared_forgets.clear();
    ASSERT_TRUE(app::hpn_start(no_history, nullptr, count_wake, share_forget));
    app::hpn_push(about(app::Job_Kind::Forget, "x"));
    app::hpn_push(search(7, "anything"));
    app::Hpn_Results r = results_after(1);
    EXPECT_EQ(r.generation, 7u);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_TRUE(shared_forgets.empty()) << "nothing forgotten without a history";
    EXPECT_TRUE(app::hpn_wake_take());
    EXPECT_FALSE(app::hpn_wake_take()) << "taken once";
    app::hpn_stop();

    Lender l;
    ASSERT_TRUE(app::hpn_start(Lender::lend, &l, nullptr));
    l.hold_gate();
    app::hpn_push(search(1, "make"));
    l.wait_arrival();
    for (int i = 0; i < 3; i++) app::hpn_push(search(2, "ls"));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        app::hpn_stop();
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(stopped.load()) << "the stop waits for the search under way";
    l.open_gate();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_GE(l.lends, 1);
    app::Hpn_Results none;
    EXPECT_FALSE(app::hpn_take_results(&none)) << "the worker is gone with its slots";
}

std::vector<std::string> shown(const histpanel::Panel_State& st) {
    std::vector<std::string> out;
    for (const auto& r : st.results) out.push_back(r.command);
    return out;
}

// Ticks until the worker's next publication has been taken.
void tick_until_taken(app::App& a, int n) {
    for (int i = 0; i < 2000 && publications.load() < n; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    app::history_panel_tick(a);
}

TEST(HistPanelWorker, TheTickTakesAnswers) {
    Lender l;
    publications = 0;
    ASSERT_TRUE(app::hpn_start(Lender::lend, &l, count_wake));
    kivo_test::One_Window o;
    histpanel::Panel_State& st = app::history_panel_state(o.app);
    ASSERT_TRUE(app::history_panel_open_with(o.app, *o.w, "make"));
    tick_until_taken(o.app, 1);
    EXPECT_EQ(shown(st), (std::vector<std::string>{"make test", "make all"}));
    // An answer for an older generation never replaces the newer list.
    l.hold_gate();
    app::hpn_push(search(st.generation - 1, "ls"));
    l.wait_arrival();
    l.open_gate();
    tick_until_taken(o.app, 2);
    EXPECT_EQ(shown(st), (std::vector<std::string>{"make test", "make all"}));
    // Pinning the second row: the list comes back with it first, and it stays the chosen row.
    st.chosen = 1;
    ASSERT_TRUE(app::history_panel_key(o.app, *o.w, 'P', app::glfw_mod_control));
    tick_until_taken(o.app, 3);
    EXPECT_EQ(shown(st), (std::vector<std::string>{"make all", "make test"}));
    ASSERT_GE(st.chosen, 0);
    EXPECT_EQ(st.results[size_t(st.chosen)].command, "make all");
    EXPECT_TRUE(st.results[size_t(st.chosen)].pinned);
    // While the panel is closed an answer waits in the slot.
    app::history_panel_key(o.app, *o.w, keymap::key_escape, 0);
    app::hpn_push(search(st.generation, "ls"));
    for (int i = 0; i < 2000 && publications.load() < 4; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    app::history_panel_tick(o.app);
    app::Hpn_Results waiting;
    EXPECT_TRUE(app::hpn_take_results(&waiting));
    EXPECT_EQ(commands(waiting), std::vector<std::string>{"ls"});
    app::hpn_stop();
}

} // namespace
