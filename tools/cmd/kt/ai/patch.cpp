// ai patch: applies a unified diff (as diff -u, git and jj print it, or as an agent writes it)
// to the files of the current folder, finding hunks that moved, and writes each file whose hunks
// all applied (with --partial, each file where some applied), through a temporary file and a
// rename, one file after the other, so that a second section of the same file applies to what the
// first made of it; a hunk whose body does not hold the lines its header counts is refused as
// malformed; a file the diff would make anew is not written over when it holds something. Names
// outside the folder (absolute, "..", or through a symbolic link that leads out) are refused.
// Entry point ai_patch_main; parse_diff, split_file and lines_match_at are in patch.h.
// Covered by tools/cmd/test/ai_diff_test.cpp.
#include "tools/cmd/kt/ai/patch.h"

#include <cstdio>
#include <memory>
#include <span>
#include <unordered_map>

#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

namespace {

void mark_no_newline(Hunk& h) {
    if (h.lines.empty()) return;
    Hunk_Line& last = h.lines.back();
    // A line with no line feed after it has no CR LF ending either: its CR is text.
    if (last.cr) {
        last.text = std::string_view(last.text.data(), last.text.size() + 1);
        last.cr = false;
    }
    char k = last.kind;
    if (k == '+' || k == ' ') h.new_no_newline = true;
    if (k == '-' || k == ' ') h.old_no_newline = true;
}

std::string line_error(size_t line, const char* what) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "line %zu: ", line);
    return buf + std::string(what);
}

// True for an absolute name or one with a ".." part: those lead out of the folder.
bool outside_name(std::string_view path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    const bool letter = (path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z');
    if (letter && path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\'))
        return true; // a drive letter
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(at, end - at) == "..") return true;
        at = end + 1;
    }
    return false;
}

// True when the nearest existing part of path, with its links followed, lies inside the
// command's folder; a path that is itself a link must lead to a place inside.
bool stays_inside(Tool_Ctx& cx, const std::string& path) {
    auto here = fs_realpath(cx, ".");
    if (!here) return false;
    auto inside = [&](const std::string& p) {
        return p == *here || (p.size() > here->size() && p.starts_with(*here) &&
                              (here->back() == '/' || p[here->size()] == '/'));
    };
    auto own = fs_stat_at(fs_dir_fd(cx), path, false);
    if (own && own->kind == File_Kind::Symlink) {
        auto real = fs_realpath(cx, path);
        return real && inside(*real);
    }
    for (std::string p = path;;) {
        if (auto real = fs_realpath(cx, p)) return inside(*real);
        size_t slash = p.rfind('/');
        if (slash == std::string::npos || slash == 0) return inside(*here);
        p.resize(slash);
    }
}

bool exists(Tool_Ctx& cx, std::string_view path) {
    return bool(fs_stat_at(fs_dir_fd(cx), path, false));
}

// The bytes to write: the text itself, or in UTF-16 when the file was.
std::string bytes_of(const Ai_Text& loaded, std::string& text) {
    return loaded.encoding == Ai_Encoding::Plain ? std::move(text) : ai_store_text(loaded, text);
}

struct Hunk_Result {
    std::string_view status; // "applied", "offset" or "failed"
    int64_t line = 0, offset = 0;
    std::string_view reason;
};

} // namespace

bool lines_match_at(std::span<const File_Line> lines, int64_t pos,
                    const std::vector<std::string_view>& texts) {
    if (pos < 0 || pos + int64_t(texts.size()) > int64_t(lines.size())) return false;
    for (size_t i = 0; i < texts.size(); ++i)
        if (lines[size_t(pos) + i].text != texts[i]) return false;
    return true;
}

File_State split_file(std::string_view text) {
    File_State st;
    // An empty file has no last line whose end could be missing: lines added to it end in a
    // line feed unless the diff marks them otherwise.
    st.final_lf = text.empty() || text.back() == '\n';
    size_t cr = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            st.lines.push_back({text.substr(pos), false});
            break;
        }
        std::string_view l = text.substr(pos, nl - pos);
        bool has_cr = !l.empty() && l.back() == '\r';
        if (has_cr) l.remove_suffix(1), ++cr;
        st.lines.push_back({l, has_cr});
        pos = nl + 1;
    }
    st.crlf = 2 * cr > st.lines.size();
    return st;
}

// A unified diff into its files and hunks, in one pass over its lines, as a line's meaning
// depends on what came before it: a hunk's header says how many old and new lines its body holds,
// and exactly that many are read (a body that runs into the next file is malformed, never half
// applied; one cut short by the diff's end is taken with the lines it has). Text before and
// between the files (a mail's words, a commit message, git's header lines) is passed over. Each
// line is kept as written but for the CR of a CR LF ending, noted per line unless the whole diff
// was saved with CR LF endings, so a file's own CRs survive the patch. The first error gives its
// line number.
bool parse_diff(std::string_view text, std::vector<Patch_File>& files, std::string& error) {
    // Each line without its line end; `raw` keeps every byte but the line feed, so an added
    // line written with a CR keeps it.
    std::vector<std::string_view> lines, raw;
    for (size_t pos = 0;;) {
        size_t nl = text.find('\n', pos);
        std::string_view l = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
        raw.push_back(l);
        while (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        lines.push_back(l);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    files.clear();
    const size_t n = lines.size();
    for (size_t i = 0; i < n;) {
        std::string_view l = lines[i];
        if (l.size() >= 4 && l.starts_with("--- ") && i + 1 < n && lines[i + 1].size() >= 4 &&
            lines[i + 1].starts_with("+++ ")) {
            files.push_back({diff_path(l.substr(4)), diff_path(lines[i + 1].substr(4)), {}});
            files.back().crlf_diff = raw[i].ends_with('\r') && raw[i + 1].ends_with('\r');
            i += 2;
            continue;
        }
        if (!l.starts_with("@@ ") || files.empty()) {
            ++i;
            continue;
        }
        std::string_view rest = l.substr(3);
        size_t close = rest.find(" @@");
        if (close == std::string_view::npos) {
            error = line_error(i + 1, "the hunk header is not complete.");
            return false;
        }
        std::string_view ranges = rest.substr(0, close);
        std::vector<std::string_view> parts;
        for (size_t at = 0;;) {
            size_t sp = ranges.find(' ', at);
            parts.push_back(
                ranges.substr(at, sp == std::string_view::npos ? ranges.npos : sp - at));
            if (sp == std::string_view::npos) break;
            at = sp + 1;
        }
        Hunk h;
        if (parts.size() != 2 || parts[0].size() < 2 || parts[1].size() < 2 ||
            !hunk_range(parts[0].substr(1), h.old_start, h.old_count) ||
            !hunk_range(parts[1].substr(1), h.new_start, h.new_count)) {
            error =
                line_error(i + 1, "the hunk header ") + std::string(ranges) + " is not understood.";
            return false;
        }
        const size_t header_line = i + 1;
        ++i;
        int64_t old_seen = 0, new_seen = 0;
        // A body cut short by the end of the diff is taken with the lines it has (its lines
        // must still match the file); one that goes on past a side's count (into the next
        // file's "---" line, say) would change the wrong lines and is refused.
        auto malformed = [&](size_t line) {
            char what[160];
            std::snprintf(what, sizeof what,
                          "malformed hunk: the header at line %zu counts %lld old and %lld new "
                          "lines, but the body does not hold them.",
                          header_line, static_cast<long long>(h.old_count),
                          static_cast<long long>(h.new_count));
            error = line_error(line, what);
            return false;
        };
        while (old_seen < h.old_count || new_seen < h.new_count) {
            if (i >= n || (i == n - 1 && lines[i].empty())) break;
            std::string_view b = lines[i];
            char kind = b.empty() ? ' ' : b[0];
            if (kind == '\\') mark_no_newline(h);
            else if (kind == ' ' || kind == '-' || kind == '+') {
                old_seen += kind != '+';
                new_seen += kind != '-';
                if (old_seen > h.old_count || new_seen > h.new_count) return malformed(i + 1);
                // Only the one CR of a CR LF line end is the end; the text keeps any other. A
                // diff whose own lines all end so (saved with CR LF line ends) has them
                // stripped, as GNU patch strips them.
                std::string_view whole = raw[i];
                bool cr = !whole.empty() && whole.back() == '\r';
                if (cr) whole.remove_suffix(1);
                cr = cr && !files.back().crlf_diff;
                h.lines.push_back({kind, whole.substr(std::min<size_t>(1, whole.size())), cr});
                files.back().any_cr |= cr;
            } else {
                error = line_error(i + 1, "a hunk line must start with a space, - or +.");
                return false;
            }
            ++i;
        }
        while (i < n && !lines[i].empty() && lines[i][0] == '\\') {
            mark_no_newline(h);
            ++i;
        }
        files.back().hunks.push_back(std::move(h));
    }
    if (files.empty()) {
        error = "no file with hunks was found; it must be a unified diff (--- and +++ lines, "
                "then @@ hunks).";
        return false;
    }
    return true;
}

namespace {

// One file of the diff, patched in memory.
struct File_Plan {
    std::string target; // the file read and written
    bool old_side = false, new_side = false;
    Ai_Text loaded;
    File_State st;
    std::vector<Hunk_Result> results;
    int64_t failures = 0;
};

// The plans of a dry run whose text would have been written, by target: the last one of each.
using Dry_Results = std::unordered_map<std::string, const File_Plan*>;

// Reads the file of f, or in a dry run starts from what an earlier section of the diff would
// have made of it, and applies its hunks; false (with the message printed) when the file is not
// patched at all.
bool plan_file(Tool_Ctx& cx, const Patch_File& f, const Dry_Results& dry, File_Plan& plan) {
    plan.old_side = f.old_path != "/dev/null";
    plan.new_side = f.new_path != "/dev/null";
    std::string target = plan.new_side ? f.new_path : f.old_path;
    size_t slash = target.find('/');
    if (plan.old_side) {
        if (slash != std::string::npos && !exists(cx, target) &&
            exists(cx, target.substr(slash + 1)))
            target = target.substr(slash + 1);
    } else if (target.size() >= 2 && slash != std::string::npos &&
               (target.starts_with("a/") || target.starts_with("b/")) && !exists(cx, target)) {
        target = target.substr(slash + 1);
    }
    plan.target = target;
    if (!stays_inside(cx, target)) {
        std::string q(quotef(cx, target));
        fail(cx, "%s leads outside this folder through a symbolic link; it is not patched.",
             q.c_str());
        return false;
    }
    Ai_Text& loaded = plan.loaded;
    File_State& st = plan.st;
    auto prior = dry.find(target);
    if (plan.old_side && prior != dry.end()) {
        loaded.encoding = prior->second->loaded.encoding;
        st = prior->second->st;
    } else if (plan.old_side) {
        std::string bytes;
        if (!ai_read(cx, target, bytes)) return false;
        // A file without a UTF-16 mark is its own text: no copy is made of it.
        const bool utf16 = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                                 (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
        if (utf16) loaded = ai_load_text(bytes);
        else loaded.text = std::move(bytes);
        st = split_file(loaded.text);
    } else if (auto have = fs_stat_at(fs_dir_fd(cx), target, false);
               have && !(have->kind == File_Kind::Regular && have->size == 0)) {
        // Making the file anew would throw away what it holds.
        std::string q(quotef(cx, target));
        fail(cx, "%s already exists, and the diff would make it anew; it is not patched.",
             q.c_str());
        return false;
    }
    std::vector<Hunk_Result>& results = plan.results;
    int64_t delta = 0, minimum = 0;
    std::vector<File_Line> done;
    done.reserve(st.lines.size());
    size_t cursor = 0;
    for (const Hunk& h : f.hunks) {
        std::vector<std::string_view> old_texts;
        int64_t new_count = 0;
        for (const Hunk_Line& l : h.lines) {
            if (l.kind != '+') old_texts.push_back(l.text);
            new_count += l.kind != '-';
        }
        // The lines before `minimum` are final: they sit in `done`, and the file's own lines
        // from `cursor` on follow them, so a hunk costs only its own lines.
        const int64_t n = minimum + int64_t(st.lines.size() - cursor);
        std::span<const File_Line> rest = std::span<const File_Line>(st.lines).subspan(cursor);
        auto fits = [&](int64_t pos) {
            return pos >= minimum && lines_match_at(rest, pos - minimum, old_texts);
        };
        int64_t expected = h.old_count != 0 ? h.old_start + delta - 1 : h.old_start + delta;
        expected = std::max<int64_t>(0, std::min(expected, n));
        int64_t q = fits(expected) ? expected : -1;
        for (int64_t i = 1; q < 0 && i <= n + 1; ++i) {
            if (expected - i < minimum && expected + i > n) break;
            if (fits(expected - i)) q = expected - i;
            else if (fits(expected + i)) q = expected + i;
        }
        if (q < 0) {
            results.push_back(
                {"failed", h.old_start, 0, "the lines to change are not in the file"});
            ++plan.failures;
            continue;
        }
        const size_t skip = size_t(q - minimum);
        done.insert(done.end(), rest.begin(), rest.begin() + ptrdiff_t(skip));
        size_t matched = skip;
        for (const Hunk_Line& l : h.lines) {
            if (l.kind == '-') ++matched;
            else if (l.kind == ' ') done.push_back({l.text, rest[matched++].cr});
            // An added line ends as the diff wrote it; a diff without any CR (an agent's, for
            // a file of CR LF lines) takes the file's line ends.
            else done.push_back({l.text, l.cr || (!f.any_cr && st.crlf)});
        }
        const int64_t removed = int64_t(old_texts.size());
        if (q + removed == n) {
            if (h.new_no_newline) st.final_lf = false;
            else if (h.old_no_newline) st.final_lf = true;
        }
        cursor += skip + size_t(removed);
        results.push_back({q == expected ? "applied" : "offset", q + 1, q - expected, {}});
        delta += new_count - removed;
        minimum = q + new_count;
    }
    done.insert(done.end(), st.lines.begin() + ptrdiff_t(cursor), st.lines.end());
    st.lines = std::move(done);
    return true;
}

// Writes the file's patched text; false with the message printed.
bool write_text(Tool_Ctx& cx, File_Plan& plan) {
    const std::string& target = plan.target;
    std::string text;
    size_t total = 0;
    for (const File_Line& l : plan.st.lines) total += l.text.size() + 2;
    text.reserve(total);
    for (size_t i = 0; i < plan.st.lines.size(); ++i) {
        text += plan.st.lines[i].text;
        if (i + 1 < plan.st.lines.size() || plan.st.final_lf)
            text += plan.st.lines[i].cr ? "\r\n" : "\n";
    }
    if (Error e = ai_write_file(cx, target, bytes_of(plan.loaded, text))) {
        std::string q(quotef(cx, target));
        std::string t(err_text(e));
        fail(cx, "cannot write %s: %s", q.c_str(), t.c_str());
        return false;
    }
    return true;
}

// Writes (or removes) the planned file; false with the message printed.
bool write_plan(Tool_Ctx& cx, File_Plan& plan) {
    const std::string& target = plan.target;
    if (!plan.new_side && plan.st.lines.empty()) {
        if (Error e = fs_remove(cx, target)) {
            std::string q(quotef(cx, target));
            std::string t(err_text(e));
            fail(cx, "cannot remove %s: %s", q.c_str(), t.c_str());
            return false;
        }
        return true;
    }
    size_t cut = target.rfind('/');
    if (!plan.old_side && cut != std::string::npos && target.substr(0, cut) != ".")
        (void)fs_make_dirs(cx, target.substr(0, cut));
    return write_text(cx, plan);
}

} // namespace

int ai_patch_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    const Opt_Spec specs[] = {{0, "dry-run", Opt_Arg::None, 1}, {0, "partial", Opt_Arg::None, 2}};
    Ai_Parsed p;
    if (!ai_parse(cx, "patch", args, specs, false, p)) return 1;
    if (p.help) return 0;
    bool dry = false, partial = false;
    for (const Opt_Found& f : p.found) (f.id == 1 ? dry : partial) = true;
    if (p.operands.size() != 1) {
        fail_usage(cx, "one FILE.diff is needed");
        return 1;
    }
    std::string diff_text;
    if (!ai_read(cx, p.operands[0], diff_text)) return 1;
    std::vector<Patch_File> files;
    std::string error;
    if (!parse_diff(diff_text, files, error)) {
        std::string name(p.operands[0]);
        fail(cx, "%s: %s", name.c_str(), error.c_str());
        return 1;
    }
    for (const Patch_File& f : files)
        for (const std::string* side : {&f.old_path, &f.new_path})
            if (!side->empty() && *side != "/dev/null" && outside_name(*side)) {
                std::string q(quotef(cx, *side));
                fail(cx, "the diff names %s, which lies outside this folder; nothing was patched.",
                     q.c_str());
                return 1;
            }

    // A dry run writes nothing, so a later section of a file starts from the lines an earlier
    // one would have written (by target, the plan that holds them).
    std::vector<std::unique_ptr<File_Plan>> dry_plans;
    Dry_Results dry_results;
    int status = 0;
    std::string b;
    if (p.json) {
        b += "{\"dry_run\":";
        jbool(b, dry);
        b += ",\"files\":[";
    }
    bool first_file = true;
    for (const Patch_File& f : files) {
        // (Held by pointer: a plan's lines are views into its own text, which must not move.)
        auto owned = std::make_unique<File_Plan>();
        File_Plan& plan = *owned;
        if (!plan_file(cx, f, dry_results, plan)) {
            status = 1;
            continue;
        }
        const std::string& target = plan.target;
        bool written = false;
        const bool some_applied = int64_t(plan.results.size()) > plan.failures;
        const bool write = some_applied && (partial || plan.failures == 0);
        if (!dry && write) {
            if (write_plan(cx, plan)) written = true;
            else status = 1;
        }
        if (plan.failures) status = 1;
        char buf[160];
        if (p.json) {
            b += first_file ? "{\"file\":" : ",{\"file\":";
            jstr(b, target);
            b += ",\"hunks\":[";
            for (size_t i = 0; i < plan.results.size(); ++i) {
                const Hunk_Result& r = plan.results[i];
                std::snprintf(buf, sizeof buf,
                              "%s{\"status\":\"%.*s\",\"line\":%lld,\"offset\":%lld", i ? "," : "",
                              int(r.status.size()), r.status.data(), static_cast<long long>(r.line),
                              static_cast<long long>(r.offset));
                b += buf;
                if (!r.reason.empty()) {
                    b += ",\"reason\":";
                    jstr(b, r.reason);
                }
                b += '}';
            }
            b += "],\"written\":";
            jbool(b, written);
            b += '}';
        } else {
            for (size_t i = 0; i < plan.results.size(); ++i) {
                const Hunk_Result& r = plan.results[i];
                long long line = r.line;
                if (r.status == "applied")
                    std::snprintf(buf, sizeof buf, ": hunk %zu applied at line %lld\n", i + 1,
                                  line);
                else if (r.status == "offset")
                    std::snprintf(buf, sizeof buf,
                                  ": hunk %zu applied at line %lld (offset %lld)\n", i + 1, line,
                                  static_cast<long long>(r.offset));
                else
                    std::snprintf(buf, sizeof buf, ": hunk %zu failed near line %lld: %.*s\n",
                                  i + 1, line, int(r.reason.size()), r.reason.data());
                b += target + buf;
            }
            if (dry) b += target + ": dry run, nothing written\n";
            else if (written)
                b += target + ": written" +
                     (plan.failures ? std::string(" (some hunks failed; --partial)")
                                    : std::string()) +
                     "\n";
            else if (plan.failures) {
                std::snprintf(buf, sizeof buf,
                              ": nothing written because %lld %s failed (--partial writes the "
                              "rest)\n",
                              static_cast<long long>(plan.failures),
                              plan.failures == 1 ? "hunk" : "hunks");
                b += target + buf;
            }
        }
        first_file = false;
        if (dry && write) {
            // After a removal a later section reads the file as it stands.
            dry_results.erase(target);
            if (plan.new_side || !plan.st.lines.empty()) dry_results[target] = &plan;
            dry_plans.push_back(std::move(owned));
        }
    }
    if (p.json) b += "]}\n";
    out_bytes(cx, b);
    return status;
}

} // namespace kt
