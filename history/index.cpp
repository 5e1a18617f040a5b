// Applying the records of "history.log" to the history index. Covered by
// history/test/index_test.cpp.
#include "history/index.h"

#include <algorithm>

namespace history {

namespace {

// An id is the position of its text in texts, so both containers must grow together and a text is
// never removed on its own.
uint32_t intern(Intern_Table& t, std::string_view text) {
    auto it = t.ids.find(std::string(text));
    if (it != t.ids.end()) return it->second;
    uint32_t id = (uint32_t)t.texts.size();
    t.texts.emplace_back(text);
    t.ids.emplace(t.texts.back(), id);
    return id;
}

// The command sits in the upper 32 bits and the folder in the lower, so no two pairs share a key:
// command 2 in folder 5 gives 0x200000005.
uint64_t place_key(uint32_t unique, uint32_t folder) { return (uint64_t)unique << 32 | folder; }

// Must run once per run, when its final status is known: add_run calls it for a run recorded as
// finished, index_apply for one completed later. A second call would count a failure twice.
void run_completed(History_Index& x, uint32_t row) {
    const Run_Row& r = x.rows[row];
    Unique_Command& u = x.uniques[r.unique];
    if (r.status != 0) {
        u.fails++;
        // A newer failure replaces the older one, so a success is compared with the latest failure
        // of its split. Split 0 is not tracked.
        if (r.split != 0) x.failed_in_split[r.split] = row;
        return;
    }
    if (r.split == 0) return;
    auto it = x.failed_in_split.find(r.split);
    if (it == x.failed_in_split.end()) return;
    const Run_Row& f = x.rows[it->second];
    Unique_Command& fu = x.uniques[f.unique];
    // The window counts from the end of the failed run: one that started at 10 s and took 5 s can
    // be fixed by a success starting no later than 135 s. A repeat of the same command is no fix.
    if (!f.alive || f.unique == r.unique || !fu.live || r.start < f.start ||
        r.start - (f.start + f.duration) > fix_window_ns)
        return;
    if (near_text(fu.text, u.text)) {
        // Erasing the entry lets one failure have one fix. When the texts are not near, the entry
        // stays, so a later success can still match it.
        fu.fixed_by = (int32_t)r.unique;
        x.failed_in_split.erase(it);
    }
}

// Finds or creates the row for a text. Texts whose hashes collide take the keys h, h + 1, h + 2
// and so on, and the search ends at the first unused key. Entries must therefore stay in by_hash
// even after a forget: a gap would hide the texts behind it.
uint32_t unique_for(History_Index& x, std::string_view command) {
    uint64_t h = command_key(command);
    for (uint64_t k = 0;; k++) {
        auto it = x.by_hash.find(h + k);
        if (it == x.by_hash.end()) {
            Unique_Command u;
            u.text.assign(command);
            u.lower = u.text;
            for (char& c : u.lower)
                if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
            u.mask = char_mask(command);
            u.hash = h;
            uint32_t id = (uint32_t)x.uniques.size();
            x.uniques.push_back(std::move(u));
            x.by_hash.emplace(h + k, id);
            x.live_uniques++;
            return id;
        }
        Unique_Command& u = x.uniques[it->second];
        // The key may belong to another text with the same hash or a neighbouring one, so the text
        // itself decides.
        if (u.text != command) continue;
        // A forgotten command that is run again keeps its number but starts its statistics afresh.
        // Resetting last_row keeps the dead rows out of its new chain.
        if (!u.live) {
            u.live = true;
            u.last_row = no_row;
            u.runs = u.fails = 0;
            u.fixed_by = -1;
            x.live_uniques++;
        }
        return it->second;
    }
}

void add_run(History_Index& x, const Run_Record& run, int64_t size) {
    // A run without a command, or with an id that is already known, adds no row; its bytes count
    // as dead, since a compaction could drop them.
    if (run.command.empty() || (run.id != 0 && x.by_id.count(run.id))) {
        x.dead_bytes += size;
        return;
    }
    uint32_t unique = unique_for(x, run.command);
    // This reference stays valid to the end of the function because nothing below adds to uniques.
    Unique_Command& u = x.uniques[unique];
    Run_Row r;
    r.id = run.id;
    r.unique = unique;
    // Links the runs of one command from newest to oldest; kill_unique walks this chain.
    r.previous = u.last_row;
    r.folder = intern(x.folders, run.folder);
    r.repository = run.repository.empty() ? -1 : (int32_t)intern(x.repositories, run.repository);
    r.branch = intern(x.branches, run.branch);
    r.split = run.split;
    r.instance = run.instance;
    r.start = run.start;
    r.duration = run.duration;
    r.status = run.status;
    r.size = (uint32_t)std::clamp<int64_t>(size, 0, UINT32_MAX);
    uint32_t row = (uint32_t)x.rows.size();
    x.rows.push_back(r);
    if (run.id != 0) x.by_id[run.id] = row;
    u.last_row = row;
    u.runs++;
    u.last_start = run.start;
    u.last_status = run.status;
    auto& place = x.places[place_key(unique, r.folder)];
    place.first++;
    place.second = row;
    x.live_runs++;
    x.version++;
    // A run that is still going is judged later, when its Completed record arrives.
    if (run.status != status_running) run_completed(x, row);
}

// Marks the rows dead instead of erasing them, because row numbers are stored in other rows and
// tables. Their bytes move to dead_bytes and their ids leave by_id, so a lookup by id no longer
// finds them.
void kill_unique(History_Index& x, uint32_t unique) {
    Unique_Command& u = x.uniques[unique];
    if (!u.live) return;
    for (uint32_t row = u.last_row; row != no_row; row = x.rows[row].previous) {
        Run_Row& r = x.rows[row];
        if (!r.alive) continue;
        r.alive = false;
        x.dead_bytes += r.size;
        if (r.id != 0) {
            x.by_id.erase(r.id);
            if (x.collect_killed) x.killed_ids.push_back(r.id);
        }
        // Several runs may share a folder; erasing the same key again does nothing.
        x.places.erase(place_key(unique, r.folder));
        x.live_runs--;
    }
    u.last_row = no_row;
    u.live = false;
    u.pinned = false;
    x.live_uniques--;
}

// Every unique command entered under that hash, live or not.
template <class F>
void hash_visit(History_Index& x, uint64_t hash, F visit) {
    for (uint64_t k = 0;; k++) {
        auto it = x.by_hash.find(hash + k);
        if (it == x.by_hash.end()) return;
        if (x.uniques[it->second].hash == hash) visit(it->second);
    }
}

// Keeps at most one Pin record per hash as live bytes. Pinning again makes the older record dead;
// unpinning makes both dead, so a 40-byte pin and a 38-byte unpin add 78 bytes to dead_bytes. A
// pin for a command that is not live counts as dead at once.
void set_pin(History_Index& x, uint64_t hash, bool pinned, int64_t size) {
    bool found = false;
    hash_visit(x, hash, [&](uint32_t u) {
        if (!x.uniques[u].live) return;
        x.uniques[u].pinned = pinned;
        found = true;
    });
    auto it = x.pins.find(hash);
    if (it != x.pins.end()) {
        if (pinned && found) {
            x.dead_bytes += it->second;
            it->second = size;
        } else {
            x.dead_bytes += size + it->second;
            x.pins.erase(it);
        }
    } else if (pinned && found) {
        x.pins[hash] = size;
    } else {
        x.dead_bytes += size;
    }
    x.version++;
}

} // namespace

void index_apply(History_Index& x, const Decoded_Record& d) {
    switch (d.kind) {
    case Record_Kind::Run: add_run(x, d.run, d.size); break;
    case Record_Kind::Completed: {
        x.dead_bytes += d.size;
        auto it = x.by_id.find(d.run.id);
        if (it == x.by_id.end()) break;
        Run_Row& r = x.rows[it->second];
        if (r.status != status_running) break; // a run completes once
        r.status = d.run.status;
        r.duration = d.run.duration;
        Unique_Command& u = x.uniques[r.unique];
        // An older run may finish after a newer one has begun, so the last status changes just
        // when this run is the newest.
        if (u.last_row == it->second) u.last_status = r.status;
        x.version++;
        run_completed(x, it->second);
        break;
    }
    case Record_Kind::Forget: {
        x.dead_bytes += d.size;
        hash_visit(x, d.key, [&](uint32_t u) { kill_unique(x, u); });
        // kill_unique clears the pinned flag, but the bytes of the Pin record are accounted for
        // here.
        if (auto it = x.pins.find(d.key); it != x.pins.end()) {
            x.dead_bytes += it->second;
            x.pins.erase(it);
        }
        x.version++;
        break;
    }
    case Record_Kind::Pin:
    case Record_Kind::Unpin: set_pin(x, d.key, d.kind == Record_Kind::Pin, d.size); break;
    case Record_Kind::Batch: {
        // The record's bytes are shared evenly and rounded down: 1000 bytes over 3 runs count 333
        // each. The maximum avoids a division by zero for an empty batch.
        int64_t each = d.size / std::max<int64_t>(1, (int64_t)d.batch.size());
        for (const Run_Record& r : d.batch) add_run(x, r, each);
        break;
    }
    case Record_Kind::None: break;
    }
}

void index_reset(History_Index& x) {
    History_Index fresh;
    // version and resets go on from their old values, so whoever remembers one of them sees a
    // change. The killed ids are carried over because the owner may not have drained them yet.
    fresh.version = x.version + 1;
    fresh.resets = x.resets + 1;
    fresh.collect_killed = x.collect_killed;
    fresh.killed_ids = std::move(x.killed_ids);
    x = std::move(fresh);
}

Run_Record run_row(const History_Index& x, uint32_t row) {
    const Run_Row& r = x.rows[row];
    Run_Record out;
    out.id = r.id;
    out.command = x.uniques[r.unique].text;
    out.folder = x.folders.texts[r.folder];
    if (r.repository >= 0) out.repository = x.repositories.texts[(size_t)r.repository];
    out.branch = x.branches.texts[r.branch];
    out.status = r.status;
    out.start = r.start;
    out.duration = r.duration;
    out.split = r.split;
    out.instance = r.instance;
    return out;
}

std::string_view run_command(const History_Index& x, uint64_t id) {
    auto it = x.by_id.find(id);
    if (it == x.by_id.end()) return {};
    return x.uniques[x.rows[it->second].unique].text;
}

// Also finds a command that has been forgotten, so a caller that needs a live one must check its
// live flag.
uint32_t unique_of(const History_Index& x, std::string_view command) {
    uint64_t h = command_key(command);
    for (uint64_t k = 0;; k++) {
        auto it = x.by_hash.find(h + k);
        if (it == x.by_hash.end()) return no_row;
        if (x.uniques[it->second].text == command) return it->second;
    }
}

std::vector<uint8_t> index_trim_set(const History_Index& x, int64_t limit) {
    std::vector<uint8_t> out(x.rows.size(), 0);
    std::vector<uint32_t> candidates;
    for (uint32_t row = 0; row < x.rows.size(); row++)
        if (x.rows[row].alive && !x.uniques[x.rows[row].unique].pinned) candidates.push_back(row);
    // Pinned runs count towards the live total but cannot be chosen: with 10 live runs, a limit of
    // 6 and 3 unpinned runs, all 3 are flagged and 7 remain.
    int64_t n = std::min<int64_t>(x.live_runs - limit, (int64_t)candidates.size());
    if (n <= 0) return out;
    std::stable_sort(candidates.begin(), candidates.end(), [&](uint32_t a, uint32_t b) {
        return x.rows[a].start != x.rows[b].start ? x.rows[a].start < x.rows[b].start : a < b;
    });
    for (int64_t i = 0; i < n; i++) out[candidates[(size_t)i]] = 1;
    return out;
}

uint64_t char_mask(std::string_view text) {
    // These 28 characters take bits 36 to 63 and fill the mask exactly; one more would shift past
    // 64 bits. Reordering them changes the meaning of masks already computed.
    static constexpr char punct[] = "/\\-_.:,;=+@#%~!?*()[]{}<>|&$";
    uint64_t m = 0;
    // Letters share bits 0 to 25 in both cases and digits take 26 to 35. Other bytes, such as
    // spaces and non-ASCII ones, set no bit. A text lacking a bit of another's mask cannot contain
    // that other text.
    for (unsigned char c : text) {
        if (c >= 'a' && c <= 'z') m |= 1ull << (c - 'a');
        else if (c >= 'A' && c <= 'Z') m |= 1ull << (c - 'A');
        else if (c >= '0' && c <= '9') m |= 1ull << (26 + c - '0');
        else if (c != 0)
            for (int i = 0; punct[i]; i++)
                if (punct[i] == (char)c) m |= 1ull << (36 + i);
    }
    return m;
}

// Edit distance by insertions, deletions and replacements, computed with two rows of the usual
// table. Swapped letters cost 2, so "gti" and "git" are near.
bool near_text(std::string_view a, std::string_view b) {
    size_t m = std::max(a.size(), b.size());
    // Below 256 bytes a distance is at most 255, which fits the uint8_t cells, and the rows of 257
    // are long enough.
    if (m >= 256) return false;
    // Three edits are allowed up to 19 bytes, then a fifth of the longer text: 4 at 20 bytes, 10
    // at 50.
    size_t t = m / 5 >= 4 ? m / 5 : 3;
    size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    // The distance is at least the difference in length, so such pairs need no table.
    if (diff > t) return false;
    uint8_t prev[257], cur[257];
    for (size_t j = 0; j <= b.size(); j++) prev[j] = (uint8_t)j;
    for (size_t i = 1; i <= a.size(); i++) {
        cur[0] = (uint8_t)i;
        for (size_t j = 1; j <= b.size(); j++) {
            int sub = prev[j - 1] + (a[i - 1] != b[j - 1]);
            cur[j] = (uint8_t)std::min({(int)prev[j] + 1, (int)cur[j - 1] + 1, sub});
        }
        std::copy(cur, cur + b.size() + 1, prev);
    }
    return prev[b.size()] <= t;
}

} // namespace history
