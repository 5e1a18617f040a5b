// The message list: schedule, merge, open, read marks, delete, undo, trim, find (list.h).
// Covered by src/app/messages/test/list_test.cpp.
#include "src/app/messages/list.h"

#include <algorithm>
#include <unordered_map>

#include "base/clock.h"
#include "base/utf8.h"
#include "regex/unicode.h"
#include "src/app/platform/folders.h"

namespace app {

namespace {

void join(std::thread& t) {
    if (t.joinable()) t.join();
}

void clamp_cursor(Messages& m) {
    int64_t n = int64_t(m.list.size());
    m.cursor = std::min(std::max(m.cursor, int64_t(0)), std::max(n - 1, int64_t(0)));
}

void reader_reset(Messages& m) { m.reader = Msg_Reader{}; }

std::vector<Msg_Seen> seen_of(const std::vector<Msg>& list) {
    std::vector<Msg_Seen> v;
    v.reserve(list.size());
    for (const Msg& x : list) v.push_back({x.id, x.file_time});
    return v;
}

} // namespace

Messages::~Messages() {
    join(list_worker);
    join(fetch_worker);
    join(trim_worker);
}

void messages_init(Messages& m, std::string folder, void (*wake_main)()) {
    m.folder = std::move(folder);
    m.wake_main = wake_main;
    m.jobs.changed = &m.changed;
    m.jobs.wake_main = wake_main;
}

std::string lower_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        if (d.valid) base::utf8_append(out, uint32_t(regex::simple_lower(int32_t(d.cp))));
        else out.append(s.substr(i, d.len));
        i += d.len;
    }
    return out;
}

bool msg_matches(const Messages& m, const Msg& msg) {
    if (!m.find_active || m.find_text.empty()) return true;
    std::string q = lower_text(m.find_text);
    auto has = [&](std::string_view t) { return lower_text(t).find(q) != std::string::npos; };
    if (has(msg.title) || has(msg.project) || has(msg.job)) return true;
    std::string_view body = msg.markdown;
    if (body.size() > msgs_find_body_max) {
        size_t cut = msgs_find_body_max;
        while (cut > 0 && (uint8_t(body[cut]) & 0xC0) == 0x80) cut--;
        body = body.substr(0, cut);
    }
    return has(body);
}

Msg_Source messages_source(Messages& m, bool kivomail, std::string* note) {
    note->clear();
    if (!kivomail) return Msg_Source::Off;
    std::lock_guard<std::mutex> l(m.lock);
    *note = m.note;
    return m.source;
}

void msgs_take(Messages& m, std::unique_ptr<Msg_Scan> scan) {
    m.last_stamp = scan->stamp;
    std::unordered_map<std::string_view, size_t> old_at, new_at;
    old_at.reserve(m.list.size());
    for (size_t i = 0; i < m.list.size(); i++) old_at.emplace(m.list[i].id, i);
    for (size_t i = 0; i < scan->msgs.size(); i++) new_at.emplace(scan->msgs[i].id, i);
    std::vector<Msg> fresh;
    fresh.reserve(scan->seen.size());
    std::vector<bool> taken(m.list.size(), false);
    for (const Msg_Seen& s : scan->seen) {
        auto o = old_at.find(s.id);
        if (o != old_at.end() && !taken[o->second] && m.list[o->second].file_time == s.file_time) {
            taken[o->second] = true;
            fresh.push_back(std::move(m.list[o->second]));
            continue;
        }
        auto n = new_at.find(s.id);
        if (n != new_at.end() && !scan->msgs[n->second].id.empty()) {
            fresh.push_back(std::move(scan->msgs[n->second]));
            scan->msgs[n->second].id.clear();
            continue;
        }
        if (o != old_at.end() && !taken[o->second]) {
            taken[o->second] = true;
            fresh.push_back(std::move(m.list[o->second]));
        }
    }
    // Ids are unique within each side, but a file named a.json holding the id b is dropped.
    fresh.erase(
        std::remove_if(fresh.begin(), fresh.end(), [](const Msg& x) { return x.id.empty(); }),
        fresh.end());
    m.list = std::move(fresh);
    std::stable_sort(m.list.begin(), m.list.end(), [](const Msg& a, const Msg& b) {
        if (a.at != b.at) return a.at > b.at;
        return a.id > b.id;
    });
    m.open_index = -1;
    if (!m.open_id.empty()) {
        for (size_t i = 0; i < m.list.size(); i++)
            if (m.list[i].id == m.open_id) m.open_index = int64_t(i);
        if (m.open_index < 0) {
            m.open_id.clear();
            reader_reset(m);
        }
    }
    clamp_cursor(m);
    m.version++;
    m.dirty = true;
}

void msgs_list(Messages& m, bool sync, int64_t now_ns) {
    if (m.folder.empty()) return;
    if (sync) {
        make_folders(m.folder);
        auto scan = msgs_scan(m.folder, m.last_stamp, seen_of(m.list), true);
        if (scan) msgs_take(m, std::move(scan));
        m.last_list_ns = now_ns;
        return;
    }
    std::unique_ptr<Msg_Scan> got;
    {
        std::lock_guard<std::mutex> l(m.lock);
        got = std::move(m.handed);
    }
    if (got) msgs_take(m, std::move(got));
    if (m.last_list_ns != 0 && now_ns - m.last_list_ns < msgs_list_shown_ns) return;
    if (m.list_running.load()) return;
    m.last_list_ns = now_ns;
    make_folders(m.folder);
    join(m.list_worker);
    m.list_running.store(1);
    m.list_worker = std::thread(
        [&m](std::string folder, int64_t stamp, std::vector<Msg_Seen> before) {
            auto scan = msgs_scan(folder, stamp, before, false);
            if (scan) {
                {
                    std::lock_guard<std::mutex> l(m.lock);
                    m.handed = std::move(scan);
                }
                if (m.wake_main) m.wake_main();
            }
            m.list_running.exchange(0);
        },
        m.folder, m.last_stamp, seen_of(m.list));
}

void messages_open(Messages& m, int64_t i) {
    if (i < 0 || i >= int64_t(m.list.size())) return;
    m.open_index = m.cursor = i;
    m.open_id = m.list[size_t(i)].id;
    reader_reset(m);
    msg_set_read(m, i, true);
    m.dirty = true;
}

void messages_close(Messages& m) {
    m.open_index = -1;
    m.open_id.clear();
    reader_reset(m);
    m.dirty = true;
}

void msg_set_read(Messages& m, int64_t i, bool read) {
    if (i < 0 || i >= int64_t(m.list.size())) return;
    Msg& x = m.list[size_t(i)];
    if (x.read == read) return;
    x.read = read;
    m.version++;
    msg_job(m.jobs, Msg_Job_Kind::Write, m.folder, x.id, msg_text(x));
    m.dirty = true;
}

void messages_read_all(Messages& m) {
    for (size_t i = 0; i < m.list.size(); i++) msg_set_read(m, int64_t(i), true);
}

void messages_delete(Messages& m, int64_t i, int64_t now_ns) {
    if (i < 0 || i >= int64_t(m.list.size())) return;
    Msg& x = m.list[size_t(i)];
    m.undo.push_back(x.id);
    m.last_deleted_title = x.title;
    m.last_deleted_ns = now_ns;
    msg_job(m.jobs, Msg_Job_Kind::Bin, m.folder, x.id, {});
    if (i == m.open_index) messages_close(m);
    else if (m.open_index > i) m.open_index--;
    m.list.erase(m.list.begin() + i);
    m.version++;
    clamp_cursor(m);
    m.dirty = true;
}

bool messages_undo(Messages& m) {
    if (m.undo.empty()) return false;
    std::string id = std::move(m.undo.back());
    m.undo.pop_back();
    msg_job(m.jobs, Msg_Job_Kind::Restore, m.folder, id, {});
    m.last_deleted_ns = 0;
    m.dirty = true;
    return true;
}

void msgs_bin_trim(Messages& m, int64_t days) {
    if (m.folder.empty()) return;
    make_folders(m.folder);
    join(m.trim_worker);
    m.trim_worker = std::thread(msgs_bin_trim_run, m.folder, days);
}

void messages_tick(Messages& m, const Msgs_Tick_In& in) {
    if (m.folder.empty()) return;
    if (!m.started) {
        m.started = true;
        m.open_index = -1;
        m.reader.hovered_link = -1;
        msgs_bin_trim(m, in.keep_deleted);
        m.last_trim_ns = in.now_ns;
    } else if (in.now_ns - m.last_trim_ns > msgs_trim_every_ns) {
        m.last_trim_ns = in.now_ns;
        msgs_bin_trim(m, in.keep_deleted);
    }
    if (m.changed.exchange(0)) m.last_list_ns = 0;
    // The listing merges what the worker left: while the panel is hidden, at the next listing.
    if (in.panel_shown || m.last_list_ns == 0 || in.now_ns - m.last_list_ns > msgs_list_hidden_ns)
        msgs_list(m, false, in.now_ns);
    // The fetch.
    if (!in.kivomail || m.fetch_running.load()) return;
    if (m.last_fetch_ns != 0 && in.now_ns - m.last_fetch_ns < msgs_fetch_every_ns) return;
    m.last_fetch_ns = in.now_ns;
    make_folders(m.folder);
    join(m.fetch_worker);
    m.fetch_running.store(1);
    m.fetch_worker = std::thread(
        [&m](std::string folder) {
            int64_t count = 0;
            Msg_Source source = Msg_Source::Setup;
            std::string note = msgs_fetch_once(folder, &count, &source);
            {
                std::lock_guard<std::mutex> l(m.lock);
                m.source = source;
                m.note = std::move(note);
            }
            if (count > 0) m.changed.store(1);
            m.fetch_running.exchange(0);
            if (m.wake_main) m.wake_main();
        },
        m.folder);
}

void messages_settle(Messages& m) {
    join(m.list_worker);
    join(m.fetch_worker);
    join(m.trim_worker);
    msg_jobs_drain(m.jobs);
}

} // namespace app
