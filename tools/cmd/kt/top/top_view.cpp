// top's view: rates from two samples (top_compute), the filtered and sorted row list with its
// forest (top_select_view, top_make_tree), the columns that fit, and the line builders of the
// summary, header and task rows. Covered by tools/cmd/test/top_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "base/text_rows.h"
#include "base/utf8.h"
#include "regex/unicode.h"
#include "tools/cmd/kt/top/top.h"
#include "tools/cmd/kt/top/top_linux.h"

namespace kt {

namespace {

// A block of texts with offsets (base/text_rows.h): the shell, which links this file, has
// nothing to relocate or fill in here at start.
constexpr Top_Fld_Desc fld_source[] = {
    {"PID", 7, false, "Process Id"},
    {"PPID", 7, false, "Parent Process Id"},
    {"UID", 5, false, "User Id"},
    {"USER", 8, true, "User Name"},
    {"PR", 3, false, "Priority"},
    {"NI", 3, false, "Nice Value (Windows: from the priority class)"},
    {"nTH", 3, false, "Number of Threads"},
    {"P", 2, false, "Last used CPU"},
    {"VIRT", 7, false, "Virtual Memory Size (Windows: commit charge), KiB"},
    {"RES", 6, false, "Resident Memory Size (Windows: working set), KiB"},
    {"SHR", 6, false, "Shared Memory Size, KiB"},
    {"CODE", 6, false, "Code Size, KiB"},
    {"DATA", 7, false, "Data + Stack Size, KiB"},
    {"S", 1, true, "Process Status"},
    {"%CPU", 5, false, "CPU Usage"},
    {"%MEM", 5, false, "Memory Usage (RES)"},
    {"TIME", 6, false, "CPU Time"},
    {"TIME+", 9, false, "CPU Time, hundredths"},
    {"ioR", 7, false, "I/O Bytes Read, KiB"},
    {"ioW", 7, false, "I/O Bytes Written, KiB"},
    {"%GPU", 5, false, "GPU Usage (Windows)"},
    {"COMMAND", 0, true, "Command Name or Command Line"},
};
// Columns are looked up by the numeric value of their Top_Fld, so the rows above must stand in the
// same order as the enumerators. This check catches a missing or extra row, but not two rows
// swapped.
static_assert(std::size(fld_source) == Top_Fld_Count);
constexpr auto fld_rows = base::text_rows<fld_source, &Top_Fld_Desc::head, &Top_Fld_Desc::desc>();

} // namespace

// Builds the description from the packed block on each call and returns it by value; a caller that
// keeps a reference to the result relies on the lifetime extension of that temporary.
Top_Fld_Desc Top_Fld_Table::operator[](size_t i) const { return fld_rows[i]; }
constinit const Top_Fld_Table top_fld_descs{};

namespace {

// Declared ahead because lower_text needs it before its definition further down.
uint32_t next_cp(std::string_view s, size_t i, size_t& len);

// Touches A to Z alone, independent of the locale; bytes of 0x80 and above come back unchanged, so
// a multi-byte character cannot be damaged.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Case is folded for ASCII letters only, which is enough for the column heads it is used on.
bool same_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

// A text lower-cased character by character (simple Unicode mappings; a malformed byte stays).
std::string lower_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x80) {
            out += lower_ascii(char(c));
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp = next_cp(s, i, len);
        // Length 1 tells a malformed byte from a genuine U+FFFD in the text, which is three bytes
        // long. The bad byte is copied as it is and the scan resumes at the next one.
        if (cp == 0xFFFD && len == 1) out += char(c);
        else base::utf8_append(out, uint32_t(regex::simple_lower(int32_t(cp))));
        i += len;
    }
    return out;
}

// Subtraction that stops at zero: a counter that went backwards, say from 9 to 5, gives 0 rather
// than a huge wrapped unsigned value.
uint64_t sub0(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// The newer reading comes first. Each counter is clamped by itself, so one that steps back does
// not spoil the others.
Top_Cpu_Ticks tick_delta(const Top_Cpu_Ticks& a, const Top_Cpu_Ticks& b) {
    return {sub0(a.user, b.user),       sub0(a.nice, b.nice),     sub0(a.system, b.system),
            sub0(a.idle, b.idle),       sub0(a.iowait, b.iowait), sub0(a.irq, b.irq),
            sub0(a.softirq, b.softirq), sub0(a.steal, b.steal)};
}

// In thread mode an id also matches the tgid, so naming a process selects its threads as well.
bool has_pid(const Top_Cfg& c, const Top_Proc& p) {
    for (int32_t id : c.pids)
        if (id == p.id || (c.threads && id == p.tgid)) return true;
    return false;
}

// Decides which key function the sort uses. A text field left out here would fall to the default
// of sort_key, tie on 0 with every other row and come out in id order.
bool text_fld(Top_Fld f) { return f == Top_Fld::USER || f == Top_Fld::S || f == Top_Fld::COMMAND; }

// Numeric keys share one type so that a single comparison serves them all. Real-time tasks get
// -1000 as their priority key, which puts them at the far end from the highest priority numbers.
// TIME and TIME+ differ in format only and so share a key.
double sort_key(const Top_Proc& p, Top_Fld f) {
    switch (f) {
    case Top_Fld::PID: return p.id;
    case Top_Fld::PPID: return p.ppid;
    case Top_Fld::UID: return double(p.uid);
    case Top_Fld::PR: return p.rt ? -1000 : p.priority;
    case Top_Fld::NI: return p.nice;
    case Top_Fld::NTH: return p.threads;
    case Top_Fld::P: return p.processor;
    case Top_Fld::VIRT: return double(p.virt_kib);
    case Top_Fld::RES: return double(p.res_kib);
    case Top_Fld::SHR: return double(p.shr_kib);
    case Top_Fld::CODE: return double(p.code_kib);
    case Top_Fld::DATA: return double(p.data_kib);
    case Top_Fld::CPU: return p.cpu_pct;
    case Top_Fld::MEM: return p.mem_pct;
    case Top_Fld::TIME:
    case Top_Fld::TIMEP: return double(p.cpu_us);
    case Top_Fld::IOR: return double(p.read_bytes);
    case Top_Fld::IOW: return double(p.write_bytes);
    case Top_Fld::GPU: return p.gpu_pct;
    default: return 0;
    }
}

// The state has no string of its own, so its character is stored in the caller's variable and the
// view points there; that variable has to outlive the view. The other two views point into the
// process itself.
std::string_view text_key(const Top_Proc& p, Top_Fld f, char& state) {
    if (f == Top_Fld::USER) return p.user;
    if (f == Top_Fld::COMMAND) return p.command;
    state = char(p.state);
    return {&state, 1};
}

} // namespace

std::string top_lower(std::string_view text) { return lower_text(text); }

// Matches the column head without regard to ASCII case. When nothing matches, out is left as it
// was.
bool top_fld_by_name(std::string_view name, Top_Fld& out) {
    for (int i = 0; i < Top_Fld_Count; ++i)
        if (same_nocase(name, top_fld_descs[i].head)) {
            out = Top_Fld(i);
            return true;
        }
    return false;
}

// The order lists the shown columns first and the remaining ones after them, so a hidden column
// already has a place and turning it on takes no more than its flag in shown.
void top_cfg_default(Top_Cfg& c) {
    c = Top_Cfg{};
    static constexpr Top_Fld shown[] = {
        Top_Fld::PID, Top_Fld::USER, Top_Fld::PR,  Top_Fld::NI,  Top_Fld::VIRT,  Top_Fld::RES,
        Top_Fld::SHR, Top_Fld::S,    Top_Fld::CPU, Top_Fld::MEM, Top_Fld::TIMEP, Top_Fld::COMMAND};
    for (Top_Fld f : shown) {
        c.order.push_back(f);
        c.shown[int(f)] = true;
    }
    for (int i = 0; i < Top_Fld_Count; ++i)
        if (!c.shown[i]) c.order.push_back(Top_Fld(i));
}

// The old sample is dropped before the new one is read, so after a failure cur no longer holds the
// previous processes. The prev_ values stay untouched in that case, and the next sample that
// succeeds measures its rates over the longer interval.
bool top_take_sample(Top_State& t) {
    t.cur = Top_Sample{};
    Top_Sample_Opts o;
    o.per_thread = t.cfg.threads;
    // Asks for the I/O counters of all processes only while a column displays them; otherwise just
    // the selected process is named in io_pid.
    o.io_all = t.cfg.shown[int(Top_Fld::IOR)] || t.cfg.shown[int(Top_Fld::IOW)];
    o.io_pid = t.sel;
    if (!top_plat_sample_at(t.cur, o, t.proc_root, t.proc_root == "/proc" ? "" : "/nonexistent"))
        return false;
    top_compute(t);
    return true;
}

// Turns the raw counters of cur into rates against the previous sample, then makes cur the new
// baseline. It must run once per sample: a second run on the same one would find every counter
// unchanged and set the CPU use of known processes to 0.
void top_compute(Top_State& t) {
    Top_Sample& s = t.cur;
    if (t.prev_valid) {
        t.elapsed_us = s.time_us - t.prev_time_us;
        // A clock that stood still or stepped back gives an interval of 1 microsecond, which keeps
        // the divisions below defined.
        if (t.elapsed_us < 2) t.elapsed_us = 1;
        t.cpu_delta = tick_delta(s.cpu, t.prev_cpu);
        // A CPU that was not in the previous sample keeps all-zero ticks, which top_cpu_line shows
        // as fully idle.
        t.cpus_delta.assign(s.cpus.size(), Top_Cpu_Ticks{});
        for (size_t i = 0; i < s.cpus.size() && i < t.prev_cpus.size(); ++i)
            t.cpus_delta[i] = tick_delta(s.cpus[i], t.prev_cpus[i]);
        if (s.net_known) {
            t.net_rx_rate = double(sub0(s.net_rx, t.prev_net_rx)) * 1e6 / double(t.elapsed_us);
            t.net_tx_rate = double(sub0(s.net_tx, t.prev_net_tx)) * 1e6 / double(t.elapsed_us);
        }
    } else {
        // With no earlier sample there is nothing to subtract, so the CPU lines show the counters
        // as they stand, and an elapsed time of 0 marks that no interval exists yet.
        t.elapsed_us = 0;
        t.cpu_delta = s.cpu;
        t.cpus_delta = s.cpus;
    }
    t.tasks_total = t.tasks_running = t.tasks_sleeping = t.tasks_stopped = t.tasks_zombie = 0;
    t.next_procs.clear();
    t.io_read_sum = t.io_write_sum = 0;
    double n = double(std::max<int64_t>(1, s.ncpu));
    double ceiling = 100 * n;
    for (Top_Proc& p : s.procs) {
        auto it = t.prev_procs.find(p.id);
        // The id alone does not identify a process, since the system reuses ids. Comparing the
        // start time as well keeps a new process from being measured against the counters of a
        // dead one.
        bool match =
            t.prev_valid && it != t.prev_procs.end() && it->second.start_ticks == p.start_ticks;
        uint64_t d;
        int64_t iv;
        p.read_rate = p.write_rate = 0;
        if (match) {
            d = sub0(p.cpu_us, it->second.cpu_us);
            iv = t.elapsed_us;
            if (p.io_known && t.elapsed_us > 0) {
                p.read_rate =
                    double(sub0(p.read_bytes, it->second.read_bytes)) * 1e6 / double(t.elapsed_us);
                p.write_rate = double(sub0(p.write_bytes, it->second.write_bytes)) * 1e6 /
                               double(t.elapsed_us);
                t.io_read_sum += p.read_rate;
                t.io_write_sum += p.write_rate;
            }
        } else {
            // A process without a baseline counts all its CPU time, over its age if that is
            // shorter than the interval. One that started 0.5 s ago and used 0.25 s shows 50%,
            // even when the samples are 3 s apart. On the first sample its whole lifetime is the
            // interval.
            d = p.cpu_us;
            iv = t.prev_valid ? std::min(t.elapsed_us, std::max<int64_t>(1, p.age_us)) : p.age_us;
        }
        // CPU microseconds over wall microseconds: 1.5 s used in a 3 s interval is 50%. Without
        // irix mode the figure is a share of the whole machine, so with four CPUs the same process
        // shows 12.5%.
        double pct = double(d) * 100 / double(std::max<int64_t>(1, iv));
        if (!t.cfg.irix) pct /= n;
        // The counters and the interval are read at slightly different moments, so a very short
        // interval can overshoot; the cap is 100 for each CPU, or 400 with four.
        p.cpu_pct = float(std::min(pct, ceiling));
        if (s.mem_total != 0) p.mem_pct = float(double(p.res_kib) * 100 / double(s.mem_total));
        // Stored before the id filter is applied, so a process that is filtered out now still has
        // a baseline if the filter changes before the next sample. The I/O sums above likewise
        // cover processes outside the filter.
        t.next_procs[p.id] = {p.cpu_us, p.read_bytes, p.write_bytes, p.start_ticks};
        // Of all the filters only the id list narrows the task counts; the user, idle and search
        // filters act later, in top_select_view, and leave the counts alone.
        if (!t.cfg.pids.empty() && !has_pid(t.cfg, p)) continue;
        ++t.tasks_total;
        switch (p.state) {
        case 'R': ++t.tasks_running; break;
        case 'T':
        case 't': ++t.tasks_stopped; break;
        case 'Z': ++t.tasks_zombie; break;
        // Whatever is not running, stopped or a zombie counts as sleeping, so the four counts
        // always add up to the total.
        default: ++t.tasks_sleeping;
        }
    }
    // The map was built afresh from this sample, so processes that have ended drop out of the
    // baseline here. The old map becomes the spare that the next call clears and fills.
    std::swap(t.prev_procs, t.next_procs);
    t.prev_cpu = s.cpu;
    t.prev_cpus = s.cpus;
    t.prev_time_us = s.time_us;
    t.prev_net_rx = s.net_rx;
    t.prev_net_tx = s.net_tx;
    t.prev_valid = true;
}

// Fills view with indices into cur.procs, so it has to be rebuilt after each sample before it is
// used. It runs after top_compute, because both the idle filter and the sort read the computed
// percentages.
void top_select_view(Top_State& t) {
    const Top_Cfg& c = t.cfg;
    t.view.clear();
    std::string search = lower_text(c.search);
    // A user filter made of digits may be a name or a number, so below it is tried as a name first
    // and then as a user id.
    bool digits = !c.user.empty() && std::all_of(c.user.begin(), c.user.end(),
                                                 [](char ch) { return ch >= '0' && ch <= '9'; });
    uint32_t user_uid = 0;
    if (digits)
        for (char ch : c.user) user_uid = user_uid * 10 + uint32_t(ch - '0');
    for (size_t i = 0; i < t.cur.procs.size(); ++i) {
        const Top_Proc& p = t.cur.procs[i];
        if (!c.pids.empty() && !has_pid(c, p)) continue;
        if (!c.user.empty()) {
            bool pass;
            // user_not turns the test round: with the filter "1000" negated, a process of uid 1000
            // is dropped and one of uid 1001 is kept.
            if (p.user == c.user) pass = !c.user_not;
            else if (digits) pass = (p.uid == user_uid) != c.user_not;
            else pass = c.user_not;
            if (!pass) continue;
        }
        // Running tasks stay even at 0%, since a task can be runnable without having been charged
        // any CPU time in the interval.
        if (!c.idle && !(p.cpu_pct > 0 || p.state == 'R')) continue;
        if (!search.empty()) {
            // The command name is searched first, then the command line if it has already been
            // filled in; the search does not read it from the system.
            bool found = lower_text(p.command).find(search) != std::string::npos;
            if (!found && !p.cmdline.empty())
                found = lower_text(p.cmdline).find(search) != std::string::npos;
            if (!found) continue;
        }
        t.view.push_back(int64_t(i));
    }
    if (t.view.size() >= 2) {
        const std::vector<Top_Proc>& procs = t.cur.procs;
        Top_Fld f = c.sort;
        bool rev = c.reverse;
        // Text sorts ascending and numbers descending. Reversing flips the key comparison but not
        // the tie-break, so rows with equal keys stay in ascending id order either way. Without
        // that tie-break std::sort, which is not stable, could shuffle equal rows from one refresh
        // to the next.
        std::sort(t.view.begin(), t.view.end(), [&](int64_t ia, int64_t ib) {
            const Top_Proc& a = procs[size_t(ia)];
            const Top_Proc& b = procs[size_t(ib)];
            int cmp = 0;
            if (text_fld(f)) {
                char sa, sb;
                std::string_view ka = text_key(a, f, sa), kb = text_key(b, f, sb);
                int r = ka.compare(kb);
                cmp = r < 0 ? -1 : r > 0 ? 1 : 0; // ascending
            } else {
                double ka = sort_key(a, f), kb = sort_key(b, f);
                cmp = ka > kb ? -1 : ka < kb ? 1 : 0; // largest first
            }
            if (rev) cmp = -cmp;
            if (cmp != 0) return cmp < 0;
            return a.id < b.id;
        });
    }
    // The forest is made from the sorted view, which is how siblings and roots keep the chosen
    // sort order.
    if (c.tree && !t.view.empty()) top_make_tree(t);
}

// Reorders view depth first, each parent directly followed by its descendants, and writes the
// connector text of each row into its process. Below, k is always a position in the sorted view,
// not an index into procs.
void top_make_tree(Top_State& t) {
    std::vector<Top_Proc>& procs = t.cur.procs;
    size_t n = t.view.size();
    // Lets a row find its parent in one lookup; only processes that passed the filters are in it.
    std::unordered_map<int32_t, size_t> pos;
    for (size_t k = 0; k < n; ++k) pos.emplace(procs[size_t(t.view[k])].id, k);
    std::vector<std::vector<size_t>> kids(n);
    std::vector<size_t> roots;
    for (size_t k = 0; k < n; ++k) {
        const Top_Proc& p = procs[size_t(t.view[k])];
        auto it = pos.find(p.ppid);
        // A process whose parent was filtered out, has ended or is the process itself becomes a
        // root. Hanging a process under itself would leave it unreachable from any root.
        if (it != pos.end() && it->second != k && p.id != p.ppid) kids[it->second].push_back(k);
        else roots.push_back(k);
    }
    // last[k]: whether view entry k is the last child of its parent.
    std::vector<char> last(n, 0);
    // The lists follow the sort order, so the last entry is the child drawn lowest, the one that
    // closes its branch. Roots are never marked, and they get no connector either.
    for (auto& list : kids)
        if (!list.empty()) last[list.back()] = 1;
    struct Item {
        size_t k;
        int depth;
    };
    std::vector<Item> stack;
    // Pushed in reverse so that the first root is popped first; the children below are pushed
    // backwards for the same reason. An explicit stack also keeps a deep chain of processes from
    // using up the call stack.
    for (size_t r = roots.size(); r-- > 0;) stack.push_back({roots[r], 0});
    std::vector<char> visited(n, 0);
    std::vector<int64_t> order;
    order.reserve(n);
    std::vector<size_t> chain; // the ancestors of the row at each depth
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        if (visited[it.k]) continue;
        visited[it.k] = 1;
        order.push_back(t.view[it.k]);
        // Cuts away what an earlier, deeper branch left behind, so that chain[d] is the ancestor
        // at depth d and the row itself comes last.
        chain.resize(size_t(it.depth));
        chain.push_back(it.k);
        Top_Proc& p = procs[size_t(t.view[it.k])];
        p.tree_prefix.clear();
        if (it.depth >= 1) {
            // One two-column piece for each ancestor below the root: blank if that ancestor closed
            // its branch, a bar if siblings still follow. With root A, children B and D, and C
            // under B, the prefix of C is "│ └─", because D is still to come.
            for (int d = 1; d < it.depth; ++d)
                p.tree_prefix += last[chain[size_t(d)]] ? "  " : "│ ";
            p.tree_prefix += last[it.k] ? "└─" : "├─";
        }
        const std::vector<size_t>& ch = kids[it.k];
        for (size_t c = ch.size(); c-- > 0;) stack.push_back({ch[c], it.depth + 1});
    }
    // Processes that name each other as parents form a loop with no root, so the walk never
    // reaches them. They are appended without a prefix, so the forest has as many rows as the list
    // had.
    for (size_t k = 0; k < n; ++k)
        if (!visited[k]) {
            procs[size_t(t.view[k])].tree_prefix.clear();
            order.push_back(t.view[k]);
        }
    t.view = std::move(order);
}

// Stops at the first column that does not fit instead of trying narrower ones after it, so the
// result is a leading part of the configured order. COMMAND has width 0 but needs at least one
// column: the default set without it takes 70, so with the blank it appears from 72 columns on.
void top_visible_fields(std::vector<Top_Fld>& out, const Top_State& t) {
    out.clear();
    int64_t x = 0;
    for (Top_Fld f : t.cfg.order) {
        if (!t.cfg.shown[int(f)]) continue;
        int64_t w = std::max<int64_t>(1, top_fld_descs[int(f)].width);
        int64_t end = x + (out.empty() ? 0 : 1) + w;
        if (end > t.cols) break;
        out.push_back(f);
        // COMMAND does not move the position on, so columns placed after it are still fitted as if
        // it took no room.
        if (f != Top_Fld::COMMAND) x = end;
    }
}

// The key joins the id with the low 32 bits of the start time, so a reused id does not pick up the
// command line of the earlier process. An empty result is cached too and is not read again.
std::string top_cmd_for(Top_Proc& p, Top_State& t) {
    int64_t key = (int64_t(p.id) << 32) | int64_t(p.start_ticks & 0xffffffffu);
    auto it = t.cmdline_cache.find(key);
    if (it != t.cmdline_cache.end()) return it->second;
    std::string text = top_plat_cmdline(p, t.proc_root);
    t.cmdline_cache.emplace(key, text);
    return text;
}

// Searches the whole sample, not just the filtered view. The pointer leads into cur.procs and is
// no longer valid once the next sample is taken.
const Top_Proc* top_find(const Top_State& t, int32_t id) {
    for (const Top_Proc& p : t.cur.procs)
        if (p.id == id) return &p;
    return nullptr;
}

// ---- Lines -----------------------------------------------------------------------------------

std::string_view top_style_sgr(Top_Style s, const Top_State& t) {
    // The result holds just the parameters between the escape and the closing m; put_style adds
    // the rest. An empty result means no sequence at all, as in batch output or for a style that
    // has no look without colour.
    if (!t.styled) return {};
    bool c = t.cfg.colour, r = t.rich_colour;
    switch (s) {
    case Top_Style::Plain: return {};
    case Top_Style::Bold: return "1";
    case Top_Style::Head: return "7";
    case Top_Style::Head_Sort: return "7;1";
    // Without colour the selected row falls back to reverse video, so it stays visible.
    case Top_Style::Sel: return c ? "30;46" : "7";
    case Top_Style::Run: return t.cfg.hi_run ? "1" : "";
    case Top_Style::Dim: return "2";
    case Top_Style::Us:
    case Top_Style::Ok: return c ? (r ? "38;5;71" : "32") : "";
    case Top_Style::Sy:
    case Top_Style::Bad: return c ? (r ? "38;5;167" : "31") : "";
    case Top_Style::Ni: return c ? (r ? "38;5;68" : "34") : "";
    case Top_Style::Wa:
    case Top_Style::Warn: return c ? (r ? "38;5;179" : "33") : "";
    case Top_Style::Irq: return c ? (r ? "38;5;139" : "35") : "";
    case Top_Style::Spark: return r ? "38;5;80" : "36";
    case Top_Style::Gpu: return c ? (r ? "38;5;176" : "35") : "";
    case Top_Style::Cache: return c ? (r ? "38;5;67" : "34") : "";
    case Top_Style::Prompt:
    case Top_Style::Title: return "1";
    case Top_Style::Label: return c ? "1" : "";
    }
    return {};
}

namespace {

// Columns a terminal gives a character: 0 for combining marks, variation selectors and zero-width
// characters, 2 for the East Asian wide and emoji ranges, 1 otherwise. Control characters count as
// 1, so text from processes has to go through top_safe_text before it is measured.
int64_t cp_width(uint32_t cp) {
    if (cp < 0x300) return 1;
    if ((cp <= 0x36F) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x200B && cp <= 0x200F)) return 0;
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
        (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        (cp >= 0xFE30 && cp <= 0xFE6F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
        (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
        (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD))
        return 2;
    return 1;
}

// One UTF-8 character at s[i]: its code point (U+FFFD when malformed) and length.
uint32_t next_cp(std::string_view s, size_t i, size_t& len) {
    // The caller must make sure that i is inside the text. Each malformed case reports a length of
    // 1, so a loop that adds len always moves forward and picks up again at the next byte.
    unsigned char b = (unsigned char)s[i];
    size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (b >= 0x80 && b < 0xC0) need = 1;
    if (need == 1) {
        len = 1;
        return b < 0x80 ? b : 0xFFFD;
    }
    // A character cut off by the end of the text is malformed; checking here keeps the loop below
    // from reading past the end.
    if (i + need > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    // Keeps the payload bits of the lead byte: 5 for a two-byte character, 4 for three bytes, 3
    // for four. The bytes C3 A9 give 3, then 3 * 64 + 0x29 = 0xE9.
    uint32_t cp = b & (0x7F >> need);
    for (size_t k = 1; k < need; ++k) {
        unsigned char c = (unsigned char)s[i + k];
        if ((c & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    len = need;
    return cp;
}

// Reports through opened whether a sequence was written, so that the caller adds a reset only
// where there is something to reset.
void put_style(Top_Line& l, Top_Style s, const Top_State& t, bool& opened) {
    std::string_view sgr = top_style_sgr(s, t);
    opened = !sgr.empty();
    if (!opened) return;
    l.text += "\033[";
    l.text += sgr;
    l.text += 'm';
}

// The longest start of a text that fits w columns, cut at a character boundary.
std::string cut_cols(std::string_view text, int64_t w) {
    int64_t used = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t len;
        int64_t cw = cp_width(next_cp(text, i, len));
        // A wide character that would straddle the edge is left out, so the result can be one
        // column short of w. Combining marks have width 0 and stay with the last character that
        // fitted.
        if (used + cw > w) break;
        used += cw;
        i += len;
    }
    return std::string(text.substr(0, i));
}

} // namespace

int64_t top_text_width(std::string_view text) {
    int64_t w = 0;
    for (size_t i = 0; i < text.size();) {
        size_t len;
        w += cp_width(next_cp(text, i, len));
        i += len;
    }
    return w;
}

Top_Line tl_make(int64_t width) {
    Top_Line l;
    l.width = width;
    // The reservation is capped, so a very large width costs no memory up front; the text still
    // grows as needed.
    l.text.reserve(size_t(std::min<int64_t>(std::max<int64_t>(width, 0), 2048) + 64));
    return l;
}

// Appends as much of the text as the line has room for. used counts screen columns while text also
// holds the escape sequences, so the two lengths must not be mixed. Each piece closes its own
// style, so pieces can follow one another in any order.
void tl_put(Top_Line& l, std::string_view text, Top_Style s, const Top_State& t) {
    if (text.empty() || l.used >= l.width) return;
    bool opened;
    put_style(l, s, t, opened);
    bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 128; });
    // In pure ASCII a byte is a column, so the cut is a plain substring; other text has to be
    // measured character by character.
    if (ascii) {
        size_t take = std::min<size_t>(text.size(), size_t(l.width - l.used));
        l.text.append(text.substr(0, take));
        l.used += int64_t(take);
    } else {
        for (size_t i = 0; i < text.size();) {
            size_t len;
            int64_t w = cp_width(next_cp(text, i, len));
            if (l.used + w > l.width) break;
            l.text.append(text.substr(i, len));
            l.used += w;
            i += len;
        }
    }
    if (opened) l.text += "\033[0m";
}

// Fills the rest of a row with styled blanks so that a background such as reverse video runs to
// the screen edge. Batch output gets no trailing blanks.
void tl_pad(Top_Line& l, Top_Style s, const Top_State& t) {
    if (!t.styled) return;
    int64_t end = std::min(t.cols, l.width);
    if (l.used >= end) return;
    tl_put(l, std::string(size_t(end - l.used), ' '), s, t);
}

// The width is a minimum: a longer number is written in full and pushes the rest of its row to the
// right.
std::string top_fi(int64_t width, int64_t v) {
    char b[48];
    snprintf(b, sizeof b, "%*lld", int(width), (long long)v);
    return b;
}

std::string top_ff(int64_t width, int decimals, double v) {
    char b[80];
    snprintf(b, sizeof b, "%*.*f", int(width), decimals, v);
    return b;
}

// Starts at the requested unit and moves up until the text fits: 1234567 KiB in 6 columns is too
// long as digits and as "1205.6m", so it becomes "1206m". A scale of 6 or more returns the plain
// digits, as does a value that fits in no unit. The result is not padded.
std::string top_scale_kib(uint64_t kib, int64_t width, int64_t scale) {
    char b[64];
    snprintf(b, sizeof b, "%llu", (unsigned long long)kib);
    std::string plain = b;
    if (scale >= 6) return plain;
    static constexpr char letters[] = "kmgtpe";
    for (int64_t sc = std::max<int64_t>(scale, 0); sc <= 5; ++sc) {
        if (sc == 0) {
            if (int64_t(plain.size()) <= width) return plain;
            continue;
        }
        double v = double(kib) / std::pow(1024.0, double(sc));
        snprintf(b, sizeof b, "%.1f%c", v, letters[sc]);
        // A decimal is kept for the requested unit, or below 1000 in a unit reached by moving up;
        // otherwise the whole number is tried before the next unit.
        if (int64_t(strlen(b)) <= width && (sc == scale || v < 1000)) return b;
        snprintf(b, sizeof b, "%.0f%c", v, letters[sc]);
        if (int64_t(strlen(b)) <= width) return b;
    }
    return plain;
}

// Uses one decimal below 100 and none above, so 1536 gives "1.5K" and 153600 gives "150K". T is
// the last unit, so larger values just grow in digits.
std::string top_size_text(double bytes) {
    char b[64];
    if (bytes < 1024) {
        snprintf(b, sizeof b, "%.0f%c", bytes, 'B');
        return b;
    }
    static constexpr char letters[] = "BKMGT";
    int k = 0;
    while (bytes >= 1024 && k < 4) {
        bytes /= 1024;
        ++k;
    }
    snprintf(b, sizeof b, bytes < 100 ? "%.1f%c" : "%.0f%c", bytes, letters[k]);
    return b;
}

// Days appear from 24 hours on and minutes alone below one hour; 93784 seconds give "1 day,
// 2:03". Seconds are dropped, not rounded.
std::string top_uptime_text(double uptime) {
    int64_t s = int64_t(uptime);
    char b[96];
    if (s >= 86400) {
        int64_t days = s / 86400;
        snprintf(b, sizeof b, "%lld day%s, %s:%02lld", (long long)days, days == 1 ? "" : "s",
                 top_fi(2, (s % 86400) / 3600).c_str(), (long long)((s % 3600) / 60));
    } else if (s >= 3600) {
        snprintf(b, sizeof b, "%s:%02lld", top_fi(2, s / 3600).c_str(),
                 (long long)((s % 3600) / 60));
    } else {
        snprintf(b, sizeof b, "%lld min", (long long)(s / 60));
    }
    return b;
}

// Replaces control bytes with visible escapes; bytes of 0x80 and above pass through, so UTF-8 text
// stays whole. An escape is wider than the byte it replaces (0x1b becomes the four characters
// \x1b), so widths must be measured on the result.
std::string top_safe_text(std::string_view text) {
    bool clean = true;
    for (char c : text)
        if ((unsigned char)c < 0x20 || c == 0x7F) clean = false;
    if (clean) return std::string(text);
    std::string out;
    for (char c : text) {
        unsigned char u = (unsigned char)c;
        if (u == '\n') out += "\\n";
        else if (u == '\t') out += "\\t";
        else if (u < 0x20 || u == 0x7F) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", u);
            out += b;
        } else out += c;
    }
    return out;
}

namespace {

struct Bar_Seg {
    // A share of the whole bar, not of what the earlier segments left over.
    double pct;
    Top_Style style;
};

// Draws the segments one after the other and fills up with blanks to n columns in all, which keeps
// the closing brackets of the bars aligned.
void top_bar(Top_Line& l, int64_t n, const std::vector<Bar_Seg>& segs, int64_t mode,
             const Top_State& t) {
    if (n <= 0) return;
    int64_t left = n;
    for (size_t i = 0; i < segs.size(); ++i) {
        // Rounded to the nearest column, then limited to the space left: on a bar of 5, two
        // segments of 50% each round to 3, and the second is cut to 2.
        int64_t run = int64_t(segs[i].pct / 100 * double(n) + 0.5);
        run = std::min(run, left);
        if (run <= 0) continue;
        // Without colour the segments could not be told apart, so those after the first are drawn
        // with "#"; the block style of mode 2 uses the same character for all.
        std::string_view fill = mode == 2 ? "█" : (i == 0 || t.cfg.colour) ? "|" : "#";
        std::string s;
        for (int64_t k = 0; k < run; ++k) s += fill;
        tl_put(l, s, segs[i].style, t);
        left -= run;
    }
    if (left > 0) tl_put(l, std::string(size_t(left), ' '), Top_Style::Plain, t);
}

// Trims a CPU label for narrow cells: "%Cpu12 :" becomes "12" and "%Cpu(s):" becomes "(s)".
std::string short_label(std::string_view label) {
    size_t a = 0;
    while (a < label.size() &&
           (label[a] == '%' || label[a] == 'C' || label[a] == 'p' || label[a] == 'u'))
        ++a;
    size_t b = label.size();
    while (b > a && (label[b - 1] == ':' || label[b - 1] == ' ')) --b;
    return std::string(label.substr(a, b - a));
}

} // namespace

std::string top_cpu_line(std::string_view label, const Top_Cpu_Ticks& k, int64_t width,
                         const Top_State& t) {
    // The values are put in display order, which the names and styles below follow by index; the
    // three lists have to be changed together.
    double v[8] = {double(k.user),   double(k.system), double(k.nice),    double(k.idle),
                   double(k.iowait), double(k.irq),    double(k.softirq), double(k.steal)};
    double total = 0;
    for (double x : v) total += x;
    for (double& x : v) x = total > 0 ? x * 100 / total : 0;
    // No ticks at all, as for a CPU that has just appeared, is shown as fully idle rather than as
    // eight zeros.
    if (total <= 0) v[3] = 100;
    Top_Line l = tl_make(width);
    if (t.cfg.cpu_mode == 0) {
        static constexpr std::string_view names_source[] = {" us", " sy", " ni", " id",
                                                            " wa", " hi", " si", " st "};
        static constexpr auto names = base::text_rows<names_source, base::whole_row>();
        static constexpr Top_Style styles[] = {Top_Style::Us,    Top_Style::Sy,   Top_Style::Ni,
                                               Top_Style::Plain, Top_Style::Wa,   Top_Style::Irq,
                                               Top_Style::Irq,   Top_Style::Plain};
        tl_put(l, label, Top_Style::Label, t);
        for (int i = 0; i < 8; ++i) {
            if (i > 0) tl_put(l, ",", Top_Style::Plain, t);
            tl_put(l, top_ff(5, 1, v[i]), styles[i], t);
            tl_put(l, names[i], Top_Style::Plain, t);
        }
        return l.text;
    }
    // The bar has two parts: user with nice, and system with both interrupt kinds and steal. Idle
    // and I/O wait remain as the blank part.
    double user = v[0] + v[2], system = v[1] + v[5] + v[6] + v[7];
    std::vector<Bar_Seg> segs = {{user, Top_Style::Us}, {system, Top_Style::Sy}};
    // An eight-column label, the figures and the brackets take 24 columns, so at a width of 30 the
    // bar still has 6. Narrower cells drop the figures and shorten the label.
    if (width > 29) {
        tl_put(l, label, Top_Style::Label, t);
        char b[96];
        snprintf(b, sizeof b, "%s/%-5.1f%s", top_ff(5, 1, user).c_str(), system,
                 top_ff(3, 0, std::min(user + system, 100.0)).c_str());
        tl_put(l, b, Top_Style::Plain, t);
    } else {
        tl_put(l, short_label(label), Top_Style::Label, t);
    }
    tl_put(l, "[", Top_Style::Plain, t);
    // One column is held back for the closing bracket.
    top_bar(l, l.width - l.used - 1, segs, t.cfg.cpu_mode, t);
    tl_put(l, "]", Top_Style::Plain, t);
    return l.text;
}

namespace {

void mem_lines(const Top_State& t, std::vector<std::string>& out) {
    static constexpr std::string_view units_source[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    static constexpr auto units = base::text_rows<units_source, base::whole_row>();
    const Top_Sample& s = t.cur;
    // Clamped because it indexes the unit names, and the divisor has to match the name shown. The
    // sample values are in KiB, so scale 0 divides by 1.
    int64_t sc = std::clamp<int64_t>(t.cfg.sum_scale, 0, 5);
    double div = std::pow(1024.0, double(sc));
    std::string_view u = units[sc];
    char b[512];
    if (t.cfg.mem_mode == 0) {
        Top_Line l = tl_make(t.cols);
        snprintf(b, sizeof b, "%.*s Mem : %s total, %s free, %s used, %s buff/cache     ",
                 int(u.size()), u.data(), top_ff(8, 1, double(s.mem_total) / div).c_str(),
                 top_ff(8, 1, double(s.mem_free) / div).c_str(),
                 top_ff(8, 1, double(s.mem_used) / div).c_str(),
                 top_ff(8, 1, double(s.mem_buff_cache) / div).c_str());
        // Each unit name is three characters long, so the first three bytes are the label and the
        // rest is plain text.
        tl_put(l, std::string_view(b, 3), Top_Style::Label, t);
        tl_put(l, b + 3, Top_Style::Plain, t);
        out.push_back(l.text);
        Top_Line w = tl_make(t.cols);
        snprintf(b, sizeof b, "%.*s Swap: %s total, %s free, %s used. %s avail Mem ", int(u.size()),
                 u.data(), top_ff(8, 1, double(s.swap_total) / div).c_str(),
                 top_ff(8, 1, double(s.swap_free) / div).c_str(),
                 top_ff(8, 1, double(s.swap_used) / div).c_str(),
                 top_ff(8, 1, double(s.mem_avail) / div).c_str());
        tl_put(w, std::string_view(b, 3), Top_Style::Label, t);
        tl_put(w, b + 3, Top_Style::Plain, t);
        out.push_back(w.text);
        return;
    }
    auto bar_line = [&](std::string_view name, int64_t used, int64_t total, bool cache) {
        Top_Line l = tl_make(t.cols);
        snprintf(b, sizeof b, "%.*s %.*s: ", int(u.size()), u.data(), int(name.size()),
                 name.data());
        tl_put(l, b, Top_Style::Label, t);
        double p = total ? double(used) * 100 / double(total) : 0;
        snprintf(b, sizeof b, "%s/%-8.3f", top_ff(5, 1, p).c_str(), double(total) / div);
        tl_put(l, b, Top_Style::Plain, t);
        tl_put(l, "[", Top_Style::Plain, t);
        // The used part changes colour at 60% and at 85%, for swap as for memory.
        std::vector<Bar_Seg> segs = {{p, p >= 85   ? Top_Style::Bad
                                         : p >= 60 ? Top_Style::Warn
                                                   : Top_Style::Ok}};
        // The cache part is limited to what counts as available, so cache that cannot be given
        // back is not drawn as if it could. Both parts are shares of the total, and a total of 0
        // gives an empty bar.
        if (cache && total)
            segs.push_back({double(std::min(s.mem_buff_cache, s.mem_avail)) * 100 / double(total),
                            Top_Style::Cache});
        top_bar(l, l.width - l.used - 1, segs, t.cfg.mem_mode, t);
        tl_put(l, "]", Top_Style::Plain, t);
        out.push_back(l.text);
    };
    bar_line("Mem ", s.mem_used, s.mem_total, true);
    bar_line("Swap", s.swap_used, s.swap_total, false);
}

} // namespace

std::vector<std::string> top_summary(const Top_State& t) {
    std::vector<std::string> out;
    const Top_Sample& s = t.cur;
    char b[512];
    if (t.cfg.show_load) {
        Top_Line l = tl_make(t.cols);
        tl_put(l, "top", Top_Style::Label, t);
        // The clock shows the moment of drawing, not the time of the sample, so it moves on even
        // when the same sample is drawn again.
        time_t now = time(nullptr);
        struct tm tm {};
        localtime_r(&now, &tm);
        snprintf(b, sizeof b, " - %02d:%02d:%02d up %s, %s user%s,  load average: %.2f, %.2f, %.2f",
                 tm.tm_hour, tm.tm_min, tm.tm_sec, top_uptime_text(s.uptime).c_str(),
                 top_fi(2, s.users).c_str(), s.users == 1 ? "" : "s", s.load1, s.load5, s.load15);
        tl_put(l, b, Top_Style::Plain, t);
        out.push_back(l.text);
    }
    // Mode 3 hides the task counts and the GPU bar along with the CPU lines.
    if (t.cfg.cpu_mode != 3) {
        Top_Line l = tl_make(t.cols);
        snprintf(b, sizeof b, "%s:", t.cfg.threads ? "Threads" : "Tasks");
        tl_put(l, b, Top_Style::Label, t);
        snprintf(b, sizeof b, " %s total, %s running, %s sleeping, %s stopped, %s zombie",
                 top_fi(3, t.tasks_total).c_str(), top_fi(3, t.tasks_running).c_str(),
                 top_fi(3, t.tasks_sleeping).c_str(), top_fi(3, t.tasks_stopped).c_str(),
                 top_fi(3, t.tasks_zombie).c_str());
        tl_put(l, b, Top_Style::Plain, t);
        out.push_back(l.text);
        if (!t.cfg.per_cpu) {
            out.push_back(top_cpu_line("%Cpu(s):", t.cpu_delta, t.cols, t));
        } else {
            // On screen 12 rows are kept for the other lines and the task list, with at least one
            // row left for CPUs; batch output is in effect unlimited.
            int64_t rows_avail = t.styled ? (t.rows < 14 ? 1 : t.rows - 12) : 1048576;
            int64_t n = int64_t(t.cpus_delta.size());
            int64_t e = t.cfg.cpu_columns;
            if (e == 0) {
                e = 8;
                // Takes the fewest cells per line with which all CPUs fit, or 8 if no smaller
                // number does. For 64 CPUs in 28 rows, one cell needs 64 lines, two need 32 and
                // three need 22, so three are used.
                for (int64_t k = 1; k <= 7; ++k)
                    if (rows_avail >= (n + k - 1) / k) {
                        e = k;
                        break;
                    }
            }
            // In text mode a cell needs about 80 columns with its gap, so a screen of 160 allows
            // two cells however many CPUs there are.
            if (t.cfg.cpu_mode == 0) e = std::min(e, std::max<int64_t>(1, (t.cols + 2) / 80));
            // The cells share what is left after the two-column gaps between them: at 160 columns
            // with two cells, 158 / 2 gives 79 each. CPUs that do not fit in the available rows
            // are left out by the loop below.
            int64_t cell = (t.cols - 2 * e + 2) / e;
            int64_t lines = 0;
            for (int64_t i = 0; i < n && lines < rows_avail; ++lines) {
                std::string line;
                for (int64_t k = 0; k < e && i < n; ++k, ++i) {
                    if (k) line += "  ";
                    snprintf(b, sizeof b, "%%Cpu%-3lld:", (long long)i);
                    // Each cell is a finished line with its own escape sequences, so cells are
                    // joined as strings; sending them through tl_put would count the sequences as
                    // columns.
                    line += top_cpu_line(b, t.cpus_delta[size_t(i)], cell, t);
                }
                out.push_back(line);
            }
        }
        if (s.gpu_known && (t.cfg.cpu_mode == 1 || t.cfg.cpu_mode == 2)) {
            Top_Line l = tl_make(t.cols);
            tl_put(l, "GPU    :", Top_Style::Label, t);
            // Follows the layout of the CPU bars, with a fixed 0.0 in the place of the system
            // share, so that the brackets line up.
            snprintf(b, sizeof b, "%s/%-5.1f%s", top_ff(5, 1, s.gpu_busy).c_str(), 0.0,
                     top_ff(3, 0, s.gpu_busy).c_str());
            tl_put(l, b, Top_Style::Plain, t);
            tl_put(l, "[", Top_Style::Plain, t);
            top_bar(l, l.width - l.used - 1, {{s.gpu_busy, Top_Style::Gpu}}, t.cfg.cpu_mode, t);
            tl_put(l, "]", Top_Style::Plain, t);
            out.push_back(l.text);
        }
    }
    if (t.cfg.mem_mode != 3) mem_lines(t, out);
    if (t.cfg.extra_line) {
        std::string e = " ";
        // Rates are shown only if this sample has network counters; otherwise net_rx_rate and
        // net_tx_rate may still hold an earlier result.
        if (s.net_known)
            e += "net rx " + top_size_text(t.net_rx_rate) + "/s tx " +
                 top_size_text(t.net_tx_rate) + "/s   ";
        e += "i/o read " + top_size_text(t.io_read_sum) + "/s write " +
             top_size_text(t.io_write_sum) + "/s";
        if (s.gpu_known) {
            snprintf(b, sizeof b, "   gpu %.0f%%", s.gpu_busy);
            e += b;
        }
        Top_Line l = tl_make(t.cols);
        tl_put(l, e, Top_Style::Plain, t);
        out.push_back(l.text);
    }
    return out;
}

// Neighbouring heads of one style are collected into a piece and written together, so normally the
// sort column alone breaks the line into separate sequences.
std::string top_header(const std::vector<Top_Fld>& cols, const Top_State& t) {
    Top_Line l = tl_make(t.cols);
    std::string piece;
    Top_Style piece_style = Top_Style::Plain;
    for (size_t i = 0; i < cols.size(); ++i) {
        const Top_Fld_Desc& d = top_fld_descs[int(cols[i])];
        Top_Style st = !t.styled                                 ? Top_Style::Plain
                       : (t.cfg.hi_col && cols[i] == t.cfg.sort) ? Top_Style::Head_Sort
                                                                 : Top_Style::Head;
        char b[64];
        // The head is a string view, so its length is passed as the precision instead of relying
        // on a terminating zero.
        if (d.width == 0) snprintf(b, sizeof b, "%.*s", int(d.head.size()), d.head.data());
        else if (d.left)
            snprintf(b, sizeof b, "%-*.*s", int(d.width), int(d.head.size()), d.head.data());
        else snprintf(b, sizeof b, "%*.*s", int(d.width), int(d.head.size()), d.head.data());
        // The piece is written before its style is replaced below; the other way round, the
        // finished heads would take on the look of the next one.
        if (i > 0 && st != piece_style) {
            tl_put(l, piece, piece_style, t);
            piece.clear();
        }
        piece_style = st;
        piece += b;
        if (i + 1 < cols.size())
            piece += ' '; // the blank before a column belongs to the piece before it
    }
    if (!piece.empty()) tl_put(l, piece, piece_style, t);
    if (t.styled) tl_pad(l, Top_Style::Head, t);
    return l.text;
}

// One process's row of the task list: each chosen column's cell at its field's width, in
// top's formats (memory scaled to fit, times as minutes:seconds or hours, a blank for zero when
// zero suppression is on), then the command, which takes whatever width the other columns
// leave: cut with a "+" in batch mode, scrolled by cmd_scroll on screen (the line itself cuts
// it at the edge), and behind its tree prefix in the forest view. The command line is read
// only when the column shows it and only once a process. Cells of one style are joined before
// they reach the line, so a row carries a handful of escape sequences rather than one a cell;
// the selected row takes one style throughout and is padded to the full width. Text from the
// process (user name, command) goes through top_safe_text, so no control character reaches the
// terminal.
std::string top_row(Top_Proc& p, const std::vector<Top_Fld>& cols, bool batch, bool selected,
                    Top_State& t) {
    const Top_Cfg& c = t.cfg;
    Top_Style row = selected ? Top_Style::Sel : p.state == 'R' ? Top_Style::Run : Top_Style::Plain;
    // What remains for the command after each other column and its blank: the default columns take
    // 71, which leaves 9 on an 80-column screen. It can be negative when the columns are too wide.
    int64_t room = t.cols;
    for (Top_Fld f : cols)
        if (f != Top_Fld::COMMAND) room -= top_fld_descs[int(f)].width + 1;
    Top_Line l = tl_make(t.cols);
    // Neighbouring cells of one style go out as one piece, so a row carries few sequences.
    std::string pend;
    Top_Style pend_style = Top_Style::Plain;
    // Holds text back until the style changes, so whatever is pending at the end has to be written
    // after the loop.
    auto put = [&](std::string_view text, Top_Style st) {
        if (st != pend_style && !pend.empty()) {
            tl_put(l, pend, pend_style, t);
            pend.clear();
        }
        pend_style = st;
        pend += text;
    };
    char b[128];
    for (size_t i = 0; i < cols.size(); ++i) {
        Top_Fld f = cols[i];
        int64_t w = top_fld_descs[int(f)].width;
        if (i) put(" ", row);
        std::string cell;
        // The replacement is as wide as the column, so the cells after it stay aligned.
        auto blank_or = [&](bool zero, std::string s) {
            cell = (c.zero_supp && zero) ? std::string(size_t(w), ' ') : std::move(s);
        };
        // Formats into the shared buffer b, which the time cells also pass in. That works because
        // the parameter is a string, already copied from b before b is overwritten.
        auto right = [&](const std::string& s) {
            snprintf(b, sizeof b, "%*s", int(w), s.c_str());
            return std::string(b);
        };
        switch (f) {
        case Top_Fld::PID: cell = top_fi(w, p.id); break;
        case Top_Fld::PPID: cell = top_fi(w, p.ppid); break;
        case Top_Fld::UID: cell = top_fi(w, p.uid); break;
        case Top_Fld::USER: {
            std::string name = top_safe_text(p.user);
            int64_t nw = top_text_width(name);
            // A name wider than the column keeps 7 columns and a "+" that marks the cut:
            // "administrator" becomes "adminis+". Width is counted in columns, which printf
            // padding would not do for non-ASCII names.
            if (nw > 8) {
                cell = cut_cols(name, 7) + "+";
            } else {
                cell = name + std::string(size_t(8 - nw), ' ');
            }
            break;
        }
        case Top_Fld::PR: cell = p.rt ? right("rt") : top_fi(w, p.priority); break;
        case Top_Fld::NI: cell = top_fi(w, p.nice); break;
        case Top_Fld::NTH: blank_or(p.threads == 0, top_fi(w, p.threads)); break;
        case Top_Fld::P: cell = top_fi(w, p.processor); break;
        case Top_Fld::VIRT:
            blank_or(p.virt_kib == 0, right(top_scale_kib(p.virt_kib, w, c.task_scale)));
            break;
        case Top_Fld::RES:
            blank_or(p.res_kib == 0, right(top_scale_kib(p.res_kib, w, c.task_scale)));
            break;
        case Top_Fld::SHR:
            blank_or(p.shr_kib == 0, right(top_scale_kib(p.shr_kib, w, c.task_scale)));
            break;
        case Top_Fld::CODE:
            blank_or(p.code_kib == 0, right(top_scale_kib(p.code_kib, w, c.task_scale)));
            break;
        case Top_Fld::DATA:
            blank_or(p.data_kib == 0, right(top_scale_kib(p.data_kib, w, c.task_scale)));
            break;
        case Top_Fld::S:
            cell = std::string(1, p.state >= 0x20 && p.state < 0x7F ? char(p.state) : '?');
            break;
        case Top_Fld::CPU:
            // From 999.95 on, one decimal would round up to "1000.0" and overflow the five
            // columns, so the decimal is dropped.
            blank_or(p.cpu_pct == 0, top_ff(w, p.cpu_pct >= 999.95f ? 0 : 1, p.cpu_pct));
            break;
        case Top_Fld::MEM: blank_or(p.mem_pct == 0, top_ff(w, 1, p.mem_pct)); break;
        case Top_Fld::TIME: {
            uint64_t us = p.cpu_us;
            // Up to 10000 minutes the form is minutes and seconds, so 3725 s is "62:05"; beyond
            // that whole hours, so 600000 s is "166h".
            if (us < 600000000000ull)
                snprintf(b, sizeof b, "%llu:%02llu", (unsigned long long)(us / 60000000),
                         (unsigned long long)((us / 1000000) % 60));
            else snprintf(b, sizeof b, "%lluh", (unsigned long long)(us / 3600000000ull));
            cell = right(b);
            break;
        }
        case Top_Fld::TIMEP: {
            uint64_t us = p.cpu_us;
            // The switch comes at 1000 minutes, because "999:59.99" just fills the nine columns;
            // 60000 s is then shown as "16h40".
            if (us < 60000000000ull)
                snprintf(b, sizeof b, "%llu:%02llu.%02llu", (unsigned long long)(us / 60000000),
                         (unsigned long long)((us / 1000000) % 60),
                         (unsigned long long)((us / 10000) % 100));
            else
                snprintf(b, sizeof b, "%lluh%02llu", (unsigned long long)(us / 3600000000ull),
                         (unsigned long long)((us / 60000000) % 60));
            cell = right(b);
            break;
        }
        case Top_Fld::IOR:
            // A dash keeps counters that could not be read apart from a true zero, which is shown
            // as 0 even with zero suppression on.
            cell = right(p.io_known ? top_scale_kib(p.read_bytes / 1024, w, c.task_scale) : "-");
            break;
        case Top_Fld::IOW:
            cell = right(p.io_known ? top_scale_kib(p.write_bytes / 1024, w, c.task_scale) : "-");
            break;
        case Top_Fld::GPU: blank_or(p.gpu_pct == 0, top_ff(w, 1, p.gpu_pct)); break;
        case Top_Fld::COMMAND: break;
        }
        if (f == Top_Fld::COMMAND) {
            std::string text;
            if (c.cmdline) {
                if (p.cmdline.empty()) p.cmdline = top_cmd_for(p, t);
                text = p.cmdline;
            } else {
                text = p.command;
            }
            text = top_safe_text(text);
            int64_t r = room;
            if (c.tree && !p.tree_prefix.empty()) {
                put(p.tree_prefix, selected ? Top_Style::Sel : Top_Style::Dim);
                // The tree prefix takes its columns from the command's share, so the batch cut
                // below still ends at the line's edge.
                r -= top_text_width(p.tree_prefix);
            }
            if (!batch) {
                // skip the first cmd_scroll characters
                size_t i2 = 0;
                // Counts characters, not bytes, so scrolling never starts inside a multi-byte
                // character. The tree prefix has already been written and does not scroll.
                for (int64_t k = 0; k < t.cmd_scroll && i2 < text.size(); ++k) {
                    size_t len;
                    next_cp(text, i2, len);
                    i2 += len;
                }
                text = text.substr(std::min(i2, text.size()));
                put(text, row);
            } else if (r > 0 && top_text_width(text) > r) {
                // The cut leaves one column for the "+", so the marker itself stays inside the
                // line.
                put(cut_cols(text, r - 1) + "+", row);
            } else {
                put(text, row);
            }
            continue;
        }
        Top_Style st = row;
        // Cell colours are skipped on the selected row, since a colour of its own would break the
        // selection bar.
        if (!selected && c.colour) {
            if (f == Top_Fld::S)
                st = p.state == 'R'                       ? Top_Style::Ok
                     : (p.state == 'T' || p.state == 't') ? Top_Style::Warn
                     : p.state == 'Z'                     ? Top_Style::Bad
                                                          : st;
            if (f == Top_Fld::MEM)
                st = p.mem_pct >= 20 ? Top_Style::Bad : p.mem_pct >= 5 ? Top_Style::Warn : st;
            if (f == Top_Fld::CPU)
                st = p.cpu_pct >= 50 ? Top_Style::Bad : p.cpu_pct >= 10 ? Top_Style::Warn : st;
        }
        // Comes last so that the bold of the sort column replaces a threshold colour chosen above.
        if (c.hi_col && !selected && t.styled && f == c.sort) st = Top_Style::Bold;
        put(cell, st);
    }
    // Writes the last run of cells, which no change of style has flushed yet; it has to come
    // before the padding.
    if (!pend.empty()) tl_put(l, pend, pend_style, t);
    if (selected && t.styled) tl_pad(l, Top_Style::Sel, t);
    return l.text;
}

} // namespace kt
