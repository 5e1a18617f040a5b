// The full-text index of captured output: passes that feed the content index from the output
// segments and "deleted.ids", and searches mapped back to runs.
// Covered by history/test/output_test.cpp.
#include "history/outindex.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "history/file_posix.h"
#include "history/secrets.h"
#include "kivofind/content/analyze.h"
#include "kivofind/content/index.h"
#include "kivofind/content/lang.h"
#include "kivofind/content/memseg.h"
#include "kivofind/content/qexec.h"
#include "kivofind/content/snippet.h"

namespace outindex {

namespace {

// Keeps a content index in step with the stored output and answers queries from it. index_pass
// applies new ids from "deleted.ids", then hands unread segment bytes to segment_walk, which calls
// index_sink for each record with a Pass as the shared state. The index mark carries progress from
// one pass to the next and is written after the commit it describes. On the query side, search
// turns document names back into run ids and cuts snippets from the stored output; search_rows and
// hits_text shape those hits for display. doc_name and parse_run_name must agree on the name
// format, since the name links a document to its run.
struct Pass {
    content::Index* ix;
    const history::History_Index* x;
    int64_t count = 0;
    int64_t now = 0;
    std::string text;
};

// One run's output as a document: a newer record of the run replaces the older document.
void index_sink(void* data, const history::Out_Record& r) {
    Pass* p = static_cast<Pass*>(data);
    // A record that does not unpack is skipped without an error; the walk counts its bytes as used
    // all the same, so the pass goes on to the next record.
    if (!history::out_unpack(r, p->text)) return;
    std::string command = p->x ? std::string(history::run_command(*p->x, r.id)) : std::string();
    std::string name = doc_name(r.id);
    content::Lang lang = content::guess_lang(p->text);
    content::Index& ix = *p->ix;
    bool full;
    {
        // Lookup, analysis and ms_add happen under one hold of the mutex, so no other holder sees
        // half a document. The lookup comes before ms_add, while the name can stand only for an
        // older document.
        std::lock_guard<std::mutex> g(ix.mutex);
        content::Mem_Seg& m = ix.mem;
        // Without room for the new document the older one stays, and the run is not counted.
        const int64_t older = content::ms_find_name(m, name);
        if (!content::ms_begin_doc(m)) return;
        content::analyze(m.analyzer, p->text, lang, content::sink_term_at, &m);
        content::Name_Sink ns;
        ns.inner = content::sink_term;
        ns.user = &m;
        content::analyze_name(m.analyzer, command, ns);
        if (!content::ms_add(m, name, p->text.size(), uint64_t(p->now), 0, lang)) return;
        content::index_replaced(ix, name, older);
        ix.langs |= int32_t(1u << uint8_t(lang));
        full = m.bytes >= ix.flush_budget;
    }
    p->count++;
    // The commit waits until the scope above has released the mutex. No mark is written here: if
    // the pass dies later, the next one reads the same records again and replaces their documents
    // by name.
    if (full) content::index_commit(ix);
}

// A missing file counts as success with empty output, so a store that has forgotten nothing yet
// reads as an empty list. Other failures to open return false.
bool read_all(const std::string& path, std::string& out) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    close(fd);
    return true;
}

// Takes "run/" and 1 to 16 lower-case hex digits. Sixteen digits of four bits fill the 64-bit id
// exactly, so the shift loses nothing. "run/1f" gives 1, then 1 << 4 | 15 = 31. On false, id may
// hold a partial value.
bool parse_run_name(std::string_view name, uint64_t& id) {
    if (name.size() < 5 || !name.starts_with("run/") || name.size() > 4 + 16) return false;
    id = 0;
    for (char c : name.substr(4)) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        id = id << 4 | uint64_t(d);
    }
    return true;
}

// Unicode white space at both ends, as the panel trims the query it sends.
std::string_view trim(std::string_view s) { return base::utf8_trim_white_space(s); }

} // namespace

// Zero padding gives a run a single name however small its id: 31 becomes "run/000000000000001f".
// Replacing and deleting documents both depend on that, as they find them by name.
std::string doc_name(uint64_t run_id) {
    char b[32];
    snprintf(b, sizeof b, "run/%016" PRIx64, run_id);
    return b;
}

bool index_pass(history::Out_Store& st, const history::History_Index* x, int64_t budget) {
    // The open waits up to 400 ms, in 5 ms steps, for another pass to let go of the index.
    content::Index* ix = content::index_open_writer(st.index_folder);
    if (!ix) return false;
    if (st.lock_fd < 0) {
        content::index_close(ix);
        return false;
    }
    // The shared lock keeps rewrites and deletions of segments out for the whole pass while
    // appends go on. It also covers the mark from its read to its write, so a position that
    // output_forget_ids resets under the exclusive lock is not overwritten with an older one.
    if (!history::lock_retry(st.lock_fd, LOCK_SH)) {
        content::index_close(ix);
        return false;
    }
    history::Out_Mark mark = history::output_mark_read(st);
    // An index that started afresh (its MANIFEST damaged or gone) holds nothing of what the
    // mark says was indexed: everything is read again.
    if (ix->gen == 0) mark = {};
    bool changed = false;
    std::string deleted;
    // Deletions go in before the segments are read, so a run that is on the list but has a record
    // in the bytes still to be read is indexed again by this pass.
    if (read_all(st.folder + "/deleted.ids", deleted) && deleted.size() > mark.deleted) {
        changed = true;
        std::lock_guard<std::mutex> g(ix->mutex);
        // Ids are 8 bytes each and the mark moves by whole ids. With 20 bytes in the file and a
        // mark of 0, the ids at 0 and 8 are applied and the mark stops at 16; the last 4 bytes
        // wait until their id is complete.
        for (; mark.deleted + 8 <= deleted.size(); mark.deleted += 8) {
            uint64_t id =
                base::load_le64(reinterpret_cast<const uint8_t*>(deleted.data()) + mark.deleted);
            content::index_delete_name(*ix, doc_name(id));
        }
    }
    Pass pass{ix, x, 0, base::wall_ns() / base::ns_per_s, {}};
    std::vector<uint32_t> segs = history::out_segments(st);
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < segs.size() && budget > 0; i++) {
        int fd =
            open(history::out_segment_path(st, segs[i]).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat s;
        if (fstat(fd, &s) != 0) {
            close(fd);
            continue;
        }
        auto it = mark.segments.find(segs[i]);
        bool had = it != mark.segments.end();
        int64_t p = had ? int64_t(it->second) : 0;
        // Nothing was added since the last pass, so the segment costs one open and one fstat.
        if (had && p == s.st_size) {
            close(fd);
            continue;
        }
        // A file shorter than the mark is not the one the mark was made for, so it is read from
        // the start.
        if (p > s.st_size) p = 0;
        // The -1 stands for a segment the mark does not know. It differs from every real position,
        // so even an empty new segment counts as a change and gets its entry saved.
        int64_t before = had ? int64_t(it->second) : -1;
        while (p < s.st_size && budget > 0) {
            int64_t want = std::min<int64_t>(s.st_size - p, history::out_read_max);
            buf.resize(size_t(want));
            int64_t got = history::read_at(fd, buf.data(), want, p);
            if (got <= 0) break;
            // Only a segment with a later one after it is read as final. The last segment may
            // still grow, so a record cut off at its end is left for the next pass.
            bool final = i + 1 < segs.size() && p + got >= s.st_size;
            int64_t used = history::segment_walk(buf.data(), got, p, final, index_sink, &pass);
            if (used <= 0) break;
            p += used;
            budget -= used;
        }
        mark.segments[segs[i]] = uint64_t(p);
        if (p != before) changed = true;
        close(fd);
    }
    // Entries of deleted segments go, so the mark does not grow without end. This alone does not
    // set changed; the entries are dropped again in a later pass until one has something to write.
    std::erase_if(mark.segments, [&](const auto& kv) {
        return !std::binary_search(segs.begin(), segs.end(), kv.first);
    });
    if (pass.count > 0 || changed) {
        // The mark is written only after a successful commit. Written earlier, it could claim
        // bytes whose documents were lost with the process, and those runs would not be read
        // again.
        if (content::index_commit(*ix)) {
            content::index_merge_once(*ix);
            history::output_mark_write(st, mark);
        }
    }
    flock(st.lock_fd, LOCK_UN);
    content::index_close(ix);
    st.appended = 0;
    return true;
}

std::string search(content::Index*& reader, history::Out_Store& st, std::string_view query,
                   size_t limit, std::vector<Out_Hit>& hits) {
    hits.clear();
    // A blank query is answered before the index is touched, so it succeeds with no hits even
    // where no index can be opened.
    if (trim(query).empty()) return {};
    if (reader) {
        std::string err = content::index_refresh(*reader);
        if (!err.empty()) return err;
    } else {
        auto opened = content::index_open(st.index_folder);
        // On failure reader stays null, so the next call tries to open the index again.
        reader = opened.value_or(nullptr);
        if (!opened)
            return opened.error().empty() ? "The index could not be read." : opened.error();
    }
    if (query.size() > query_max) return "The search is too long.";
    content::Search_Options opt;
    // Twice the limit is asked for because hits are dropped below when their run's output is gone.
    // A limit of 50 asks for 100 and stops at the 50th that can be read. The cap keeps the number
    // within an int.
    opt.limit = int(std::min<size_t>(2 * limit, 1 << 20));
    content::Search_Result res;
    std::string err = content::search(*reader, query, opt, &res);
    if (!err.empty() || !res.plan) {
        content::search_free(res);
        return err;
    }
    // The terms come from the plan inside res, so res must not be freed before this.
    content::Term_Set terms = content::snippet_terms(*res.plan);
    history::output_refresh(st);
    std::string text;
    for (const content::Hit& h : res.hits) {
        if (hits.size() >= limit) break;
        uint64_t id = 0;
        if (!parse_run_name(h.name, id)) continue;
        auto loc = st.locations.find(id);
        if (loc == st.locations.end() || !history::output_read_loc(st, loc->second, id, text))
            continue;
        content::Snippet sn = content::make_snippet(text, terms);
        Out_Hit out;
        out.run_id = id;
        out.score = h.score;
        out.snippet = std::move(sn.text);
        for (const auto& m : sn.highlights) out.marks.push_back({m.start, m.end});
        hits.push_back(std::move(out));
    }
    content::search_free(res);
    return {};
}

std::string search_rows(content::Index*& reader, history::Out_Store& st,
                        const history::History_Index& x, std::string_view query, size_t limit,
                        std::vector<history::Result_Row>& rows) {
    rows.clear();
    std::vector<Out_Hit> hits;
    std::string err = search(reader, st, query, limit, hits);
    // The order of the hits is kept. Runs missing from x are dropped after the limit was applied,
    // so there can be fewer rows than limit even when more matches exist.
    for (Out_Hit& h : hits) {
        auto at = x.by_id.find(h.run_id);
        if (at == x.by_id.end()) continue;
        history::Run_Record run = history::run_row(x, at->second);
        history::Result_Row r;
        r.command = run.command;
        r.folder = run.folder;
        r.start = run.start;
        r.status = run.status;
        // A run still going has no duration yet; -1 marks that for the row.
        r.duration = run.status == history::status_running ? -1 : run.duration;
        r.runs = 1;
        r.run_id = h.run_id;
        r.snippet = std::move(h.snippet);
        r.spans = std::move(h.marks);
        rows.push_back(std::move(r));
    }
    return err;
}

void reader_close(content::Index*& reader) {
    // Resetting the handle makes a second close harmless and lets the next search open the index
    // anew.
    if (reader) content::index_close(reader);
    reader = nullptr;
}

void hits_text(const std::vector<Out_Hit>& hits, const history::History_Index* x,
               const history::Patterns& extra, std::string& out) {
    char id[24];
    for (size_t i = 0; i < hits.size(); i++) {
        if (i) out += '\n';
        snprintf(id, sizeof id, "%016" PRIx64 "\n", hits[i].run_id);
        out += id;
        std::string_view command = x ? history::run_command(*x, hits[i].run_id) : "";
        if (!command.empty()) {
            out += "$ ";
            out += trim(command);
            out += '\n';
        }
        // Redaction sees the whole snippet, before it is trimmed and split, so a match may run
        // across line ends.
        std::string red = history::redact_output(hits[i].snippet, extra);
        // Trimmed at both ends; an empty excerpt is one line of the indent alone.
        std::string_view rest = trim(red);
        // Each line gets the indent and loses a trailing carriage return: "a\r\nb" becomes "  a\n
        // b\n". The test for npos comes after the output, so the last line, or an empty snippet,
        // is still written.
        for (;;) {
            size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (line.ends_with('\r')) line.remove_suffix(1);
            out += "  ";
            out += line;
            out += '\n';
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
    }
}

} // namespace outindex
