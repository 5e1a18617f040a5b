// The history panel's search worker: the latest question answered from the lent history,
// forgets written to it, answers handed to the main loop.
// Covered by src/histpanel/test/histpanel_test.cpp.
#include "src/app/history/panel_worker.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "history/gitinfo.h"
#include "history/outindex.h"
#include "history/search.h"

namespace app {

namespace {

// Rows the panel asks for.
constexpr size_t panel_rows_max = 200;

struct Answer {
    uint64_t generation = 0;
    bool refresh = false;
    std::vector<history::Result_Row> rows;
    int64_t total = 0;
};

struct Panel_Worker {
    std::mutex lock;
    std::condition_variable wake_up;
    std::thread thread;
    bool stop = false;
    bool asked = false;
    Panel_Ask ask;
    std::vector<std::string> forgets;
    std::vector<std::pair<std::string, bool>> pins;
    uint64_t fetch_id = 0; // 0: none asked
    bool fetched = false;
    std::string fetched_text;
    bool answered = false;
    Answer answer;
    Lend_Fn lend = nullptr;
    void* lend_user = nullptr;
    void (*wake)() = nullptr;
};

Panel_Worker* worker = nullptr;

struct Pass {
    const Panel_Ask* ask;
    const std::vector<std::string>* forgets;
    const std::vector<std::pair<std::string, bool>>* pins;
    uint64_t fetch_id;
    std::string fetched;
    history::Search_State* search;
    history::Git_Cache* git;
    content::Index** reader;
    Answer out;
};

void run_pass(void* data, history::History& h, history::Out_Store* out) {
    Pass& p = *static_cast<Pass*>(data);
    history::history_refresh(h);
    for (const std::string& c : *p.forgets) {
        history::Run_Record none;
        history::write_record(h, history::Record_Kind::Forget, none, history::command_key(c));
    }
    // The forgotten runs' output goes at once, not with the recorder's next pass.
    if (out && !h.index.killed_ids.empty()) {
        history::output_forget_ids(*out, h.index.killed_ids);
        h.index.killed_ids.clear();
    }
    for (const auto& [c, on] : *p.pins) {
        history::Run_Record none;
        history::write_record(h, on ? history::Record_Kind::Pin : history::Record_Kind::Unpin, none,
                              history::command_key(c));
    }
    if (p.fetch_id != 0 && out && !history::output_read(*out, p.fetch_id, p.fetched))
        p.fetched.clear();
    if (!p.ask) return;
    p.out.generation = p.ask->generation;
    p.out.refresh = p.ask->refresh;
    if (p.ask->output_mode == 1) {
        if (out)
            outindex::search_rows(*p.reader, *out, h.index, p.ask->query, panel_rows_max,
                                  p.out.rows);
        p.out.total = int64_t(p.out.rows.size());
        return;
    }
    history::Search_Context ctx;
    ctx.folder = p.ask->folder;
    ctx.repository = history::git_info(*p.git, p.ask->folder, base::monotonic_ns()).root;
    ctx.split = p.ask->split;
    ctx.now = p.ask->now;
    uint64_t total = 0;
    p.out.rows = history::search_rows(h.index, *p.search, p.ask->query, ctx, p.ask->filters,
                                      panel_rows_max, &total);
    p.out.total = int64_t(total);
}

void worker_main(Panel_Worker* w) {
    history::Search_State search;
    history::Git_Cache git;
    content::Index* reader = nullptr;
    std::unique_lock<std::mutex> hold(w->lock);
    for (;;) {
        w->wake_up.wait(hold, [&] {
            return w->stop || w->asked || !w->forgets.empty() || !w->pins.empty() ||
                   w->fetch_id != 0;
        });
        if (w->stop) break;
        bool asked = std::exchange(w->asked, false);
        Panel_Ask ask = w->ask;
        std::vector<std::string> forgets = std::exchange(w->forgets, {});
        std::vector<std::pair<std::string, bool>> pins = std::exchange(w->pins, {});
        uint64_t fetch_id = std::exchange(w->fetch_id, 0);
        hold.unlock();
        Pass p{asked ? &ask : nullptr, &forgets, &pins, fetch_id, {}, &search, &git, &reader, {}};
        bool lent = w->lend && w->lend(w->lend_user, run_pass, &p);
        hold.lock();
        if (fetch_id != 0) {
            w->fetched_text = lent ? std::move(p.fetched) : std::string();
            w->fetched = true;
            if (w->wake) w->wake();
        }
        if (asked && lent) {
            w->answer = std::move(p.out);
            w->answered = true;
            if (w->wake) w->wake();
        }
    }
    hold.unlock();
    outindex::reader_close(reader);
}

} // namespace

bool hpn_start(Lend_Fn lend, void* lend_user, void (*wake)()) {
    if (worker) return true;
    auto* w = new Panel_Worker;
    w->lend = lend;
    w->lend_user = lend_user;
    w->wake = wake;
    try {
        w->thread = std::thread(worker_main, w);
    } catch (...) {
        delete w;
        return false;
    }
    worker = w;
    return true;
}

void hpn_ask(const Panel_Ask& ask) {
    if (!worker) return;
    {
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->ask = ask;
        worker->asked = true;
    }
    worker->wake_up.notify_one();
}

void hpn_forget(const std::string& command) {
    if (!worker || command.empty()) return;
    {
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->forgets.push_back(command);
    }
    worker->wake_up.notify_one();
}

void hpn_pin(const std::string& command, bool on) {
    if (!worker || command.empty()) return;
    {
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->pins.push_back({command, on});
    }
    worker->wake_up.notify_one();
}

void hpn_fetch_output(uint64_t run_id) {
    if (!worker || run_id == 0) return;
    {
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->fetch_id = run_id;
    }
    worker->wake_up.notify_one();
}

bool hpn_take_output(std::string* text) {
    if (!worker) return false;
    std::lock_guard<std::mutex> hold(worker->lock);
    if (!worker->fetched) return false;
    worker->fetched = false;
    *text = std::exchange(worker->fetched_text, {});
    return true;
}

bool hpn_take(histpanel::Panel_State& st) {
    if (!worker) return false;
    Answer a;
    {
        std::lock_guard<std::mutex> hold(worker->lock);
        if (!worker->answered) return false;
        worker->answered = false;
        a = std::move(worker->answer);
    }
    if (a.refresh && a.generation == st.generation)
        histpanel::refresh_results(st, std::move(a.rows), a.total);
    else histpanel::set_results(st, a.generation, std::move(a.rows), a.total);
    return true;
}

void hpn_stop() {
    Panel_Worker* w = worker;
    if (!w) return;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->stop = true;
    }
    w->wake_up.notify_one();
    if (w->thread.joinable()) w->thread.join();
    worker = nullptr;
    delete w;
}

} // namespace app
