// ls's output: the widths of a group of entries, long lines, columns down or across, comma lists
// and one per line, with colours, hyperlinks, indicators and dired offsets, and folder headers.
// Covered by tools/cmd/test/ls_test.cpp.
#include "tools/cmd/kt/ls/ls.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt::ls {

namespace {

uint64_t dev_major(uint64_t d) { return ((d >> 8) & 0xFFF) + (((d >> 44) & 0xFFFFF) << 12); }
uint64_t dev_minor(uint64_t d) { return (d & 0xFF) + ((d >> 20) << 8); }

int64_t digits(uint64_t v) {
    int64_t n = 1;
    for (; v >= 10; v /= 10) n++;
    return n;
}

// A number's digits, written at the end of `buf`.
using Num_Buf = char[24];
std::string_view num_text(Num_Buf& buf, uint64_t v) {
    char* p = buf + sizeof buf;
    do *--p = char('0' + v % 10);
    while (v /= 10);
    return {p, size_t(buf + sizeof buf - p)};
}

// The owner or group as shown: a name from the run's cache, the number with -n, "?" without
// the status.
std::string_view id_text(Ls_Run& r, const Ls_Entry& e, bool group, Num_Buf& buf) {
    if (!e.stat_ok) return "?";
    uint32_t id = group ? e.st->gid : e.st->uid;
    if (r.o.numeric_ids) return num_text(buf, id);
    return group ? r.ids.group(id) : r.ids.user(id);
}

std::string size_text(uint64_t bytes, const Size_Spec& spec) {
    std::string s;
    format_size(s, bytes, spec);
    return s;
}

std::string time_text(Ls_Run& r, int64_t ns) {
    int64_t secs = ns / Nanos_Per_Sec, rest = ns % Nanos_Per_Sec;
    if (rest < 0) {
        secs--;
        rest += Nanos_Per_Sec;
    }
    Time_Fields f = time_fields(secs, rest, r.tz);
    bool recent = r.six_months_ago < secs && secs <= r.now;
    std::string out;
    ls_strftime(out, recent ? r.o.recent_format : r.o.old_format, f);
    return out;
}

void pad_left(std::string& out, std::string_view text, int64_t width) {
    for (int64_t k = int64_t(text.size()); k < width; k++) out.push_back(' ');
    out.append(text);
}

void pad_right(std::string& out, std::string_view text, int64_t width, bool utf8) {
    out.append(text);
    for (int64_t k = name_width(text, utf8); k < width; k++) out.push_back(' ');
}

void colour_reset(Ls_Run& r) {
    const Ls_Colours& c = r.colours;
    size_t before = r.line.size();
    if (c.ec_set) r.line.append(c.ec);
    else r.line.append(c.lc).append(c.rs).append(c.rc);
    r.colour_bytes += int64_t(r.line.size() - before);
}

void colour_start(Ls_Run& r, std::string_view colour) {
    if (!r.colour_used) {
        r.colour_used = true;
        colour_reset(r);
    }
    size_t before = r.line.size();
    r.line.append(r.colours.lc).append(colour).append(r.colours.rc);
    r.colour_bytes += int64_t(r.line.size() - before);
}

const std::string& host_name(Ls_Run& r) {
    if (r.host_name.empty()) {
        char buf[256] = {};
        r.host_name = gethostname(buf, sizeof buf - 1) == 0 ? std::string(buf) : "localhost";
    }
    return r.host_name;
}

std::string abs_dir(Tool_Ctx& cx, std::string_view path) {
    auto real = fs_realpath(cx, path.empty() ? std::string_view(".") : path);
    return real ? *real : std::string(path);
}

// The address of an entry's hyperlink: the entry's own name in its folder made absolute, so a
// link is named as the link. A folder's entries share the folder, looked up once a folder.
std::string entry_url(Tool_Ctx& cx, Ls_Run& r, const Ls_Entry& e) {
    if (!e.command_line) {
        if (!r.url_folder_known || r.url_folder_of != r.folder) {
            r.url_folder_of = std::string(r.folder);
            r.url_folder = abs_dir(cx, r.folder);
            r.url_folder_known = true;
        }
        return hyper_url(host_name(r), r.url_folder, e.name);
    }
    size_t slash = e.name.rfind('/');
    if (slash == std::string_view::npos) {
        auto here = fs_realpath(cx, ".");
        return hyper_url(host_name(r), here ? *here : std::string("."), e.name);
    }
    std::string folder = slash == 0 ? std::string("/") : abs_dir(cx, e.name.substr(0, slash));
    return hyper_url(host_name(r), folder, e.name.substr(slash + 1));
}

char indicator(const Ls_Run& r, File_Kind kind, bool stat_ok, uint32_t mode) {
    if (r.o.indicator == Ls_Indicator::None) return 0;
    if (r.o.indicator == Ls_Indicator::Slash) return kind == File_Kind::Directory ? '/' : 0;
    switch (kind) {
    case File_Kind::Directory: return '/';
    case File_Kind::Symlink: return '@';
    case File_Kind::Fifo: return '|';
    case File_Kind::Socket: return '=';
    case File_Kind::Regular:
        return r.o.indicator == Ls_Indicator::Classify && stat_ok && (mode & 0111) ? '*' : 0;
    default: return 0;
    }
}

// Appends the name (its alignment blank, colour, hyperlink and indicator).
void put_name(Tool_Ctx& cx, Ls_Run& r, Ls_Entry& e, bool align, int64_t* span) {
    if (align && !e.quoted) r.line.push_back(' ');
    bool coloured = false;
    if (r.colours_on) {
        std::string_view c;
        if (e.stat_ok) {
            if (e.kind == File_Kind::Symlink && r.colours.ln_target)
                c = e.target_ok
                        ? entry_colour(r.colours, e.name, e.target_kind, e.target_perm, 0, true)
                        : std::string_view(r.colours.or_);
            else
                c = entry_colour(r.colours, e.name, e.kind, e.stat().perm, e.stat().nlink,
                                 !(e.kind == File_Kind::Symlink && e.target_tried && !e.target_ok));
        } else {
            c = entry_colour(r.colours, e.name, e.kind, 0, 0, true);
        }
        if (!c.empty()) {
            colour_start(r, c);
            coloured = true;
        }
    }
    if (r.hyperlinks_on) r.line.append("\x1b]8;;").append(entry_url(cx, r, e)).push_back('\a');
    int64_t start = int64_t(r.line.size()) - r.colour_bytes;
    r.line.append(shown_name(r, e));
    int64_t end = int64_t(r.line.size()) - r.colour_bytes;
    if (span) {
        span[0] = start;
        span[1] = end;
    }
    if (r.hyperlinks_on) r.line.append("\x1b]8;;\a");
    if (coloured) colour_reset(r);
    if (!(r.o.format == Ls_Format::Long && e.kind == File_Kind::Symlink))
        if (char c = indicator(r, e.kind, e.stat_ok, e.stat().perm)) r.line.push_back(c);
}

void flush_line(Tool_Ctx& cx, Ls_Run& r) {
    r.bytes_out += int64_t(r.line.size());
    out_bytes(cx, r.line);
    r.line.clear();
}

void print_long(Tool_Ctx& cx, Ls_Run& r, Ls_Entry& e, const Ls_Widths& w, bool align) {
    std::string& l = r.line;
    if (r.o.dired) l.append("  ");
    if (r.o.inode) {
        Num_Buf nb;
        pad_left(l, e.inode ? num_text(nb, e.inode) : std::string_view("?"), w.inode);
        l.push_back(' ');
    }
    if (r.o.size_blocks) {
        pad_left(l, e.stat_ok ? size_text(uint64_t(e.stat().blocks) * 512, r.o.block_spec) : "?",
                 w.blocks);
        l.push_back(' ');
    }
    if (e.stat_ok) l.append(mode_string(e.stat()));
    else l.append(1, kind_letter(e.kind)).append("?????????");
    l.push_back(' ');
    Num_Buf nb, ob, gb;
    pad_left(l, e.stat_ok ? num_text(nb, uint64_t(e.st->nlink)) : std::string_view("?"), w.links);
    l.push_back(' ');
    std::string_view owner = r.o.no_owner && !r.o.author ? "" : id_text(r, e, false, ob);
    if (!r.o.no_owner) {
        pad_right(l, owner, w.owner, r.utf8);
        l.push_back(' ');
    }
    if (!r.o.no_group) {
        pad_right(l, id_text(r, e, true, gb), w.group, r.utf8);
        l.push_back(' ');
    }
    if (r.o.author) {
        pad_right(l, owner, w.author, r.utf8);
        l.push_back(' ');
    }
    if (r.o.context) l.append("? ");
    if (e.stat_ok && (e.kind == File_Kind::Char_Device || e.kind == File_Kind::Block_Device)) {
        pad_left(l, num_text(nb, dev_major(e.st->rdev)), w.major);
        l.append(", ");
        pad_left(l, num_text(nb, dev_minor(e.st->rdev)), w.minor);
    } else {
        pad_left(l, e.stat_ok ? size_text(uint64_t(e.stat().size), r.o.size_spec) : "?", w.size);
    }
    l.push_back(' ');
    int64_t t = e.stat_ok ? select_time(r, e.stat()) : 0;
    if (!e.stat_ok || (r.o.time == Ls_Time::Birth && t == 0)) pad_left(l, "?", w.time);
    else l.append(time_text(r, t));
    l.push_back(' ');
    int64_t span[2];
    put_name(cx, r, e, align, r.o.dired ? span : nullptr);
    std::string_view target = link_target(r, e);
    if (e.kind == File_Kind::Symlink && e.stat_ok && !target.empty()) {
        l.append(" -> ");
        std::string_view c;
        if (r.colours_on && e.target_tried)
            c = e.target_ok ? entry_colour(r.colours, target, e.target_kind, e.target_perm, 0, true)
                            : std::string_view(r.colours.mi);
        if (!c.empty()) colour_start(r, c);
        quote_name(l, target, r.quote_opts());
        if (!c.empty()) colour_reset(r);
        if (e.target_ok &&
            (r.o.indicator == Ls_Indicator::File_Type || r.o.indicator == Ls_Indicator::Classify))
            if (char ch = indicator(r, e.target_kind, true, e.target_perm)) l.push_back(ch);
    }
    l.push_back(r.eol);
    if (r.o.dired) {
        r.dired_spans.push_back(span[0] + r.bytes_out);
        r.dired_spans.push_back(span[1] + r.bytes_out);
    }
    flush_line(cx, r);
}

std::string blocks_text(const Ls_Run& r, const Ls_Entry& e) {
    return e.stat_ok ? size_text(uint64_t(e.stat().blocks) * 512, r.o.block_spec) : "?";
}

int64_t item_width(const Ls_Run& r, const Ls_Entry& e, const Ls_Widths& w, bool align) {
    int64_t width = e.name_width;
    if (r.o.inode) width += (r.common_widths ? w.inode : e.inode ? digits(e.inode) : 1) + 1;
    if (r.o.size_blocks)
        width += (r.common_widths ? w.blocks : int64_t(blocks_text(r, e).size())) + 1;
    if (r.o.context) width += 2;
    if (align && !e.quoted) width++;
    if (indicator(r, e.kind, e.stat_ok, e.stat().perm)) width++;
    return width;
}

void put_item(Tool_Ctx& cx, Ls_Run& r, Ls_Entry& e, const Ls_Widths& w, bool align) {
    if (r.o.inode) {
        Num_Buf nb;
        std::string_view t = e.inode ? num_text(nb, e.inode) : std::string_view("?");
        if (r.common_widths) pad_left(r.line, t, w.inode);
        else r.line.append(t);
        r.line.push_back(' ');
    }
    if (r.o.size_blocks) {
        std::string t = blocks_text(r, e);
        if (r.common_widths) pad_left(r.line, t, w.blocks);
        else r.line.append(t);
        r.line.push_back(' ');
    }
    if (r.o.context) r.line.append("? ");
    put_name(cx, r, e, align, nullptr);
}

void indent(Ls_Run& r, int64_t from, int64_t to, int64_t tab_size) {
    while (from < to) {
        if (tab_size != 0 && to / tab_size > (from + 1) / tab_size) {
            r.line.push_back('\t');
            from += tab_size - from % tab_size;
        } else {
            r.line.push_back(' ');
            from++;
        }
    }
}

void print_columns(Tool_Ctx& cx, Ls_Run& r, std::vector<Ls_Entry>& entries, const Ls_Widths& w,
                   bool align) {
    size_t n = entries.size();
    for (Ls_Entry& e : entries) e.item_width = item_width(r, e, w, align);
    int64_t tab_size = r.colours_on ? 0 : r.o.tab_size;
    if (n == 1 || r.o.width == 0) {
        for (size_t i = 0; i < n; i++) {
            if (i) r.line.append("  ");
            put_item(cx, r, entries[i], w, align);
        }
        r.line.push_back('\n');
        flush_line(cx, r);
        return;
    }
    bool across = r.o.format == Ls_Format::Across;
    size_t max_cols = size_t((r.o.width + 2) / 3);
    max_cols = std::max<size_t>(1, std::min({max_cols, n, Column_Candidates_Max}));
    struct Candidate {
        bool valid = true;
        int64_t line_len;
        std::vector<int64_t> widths;
    };
    std::vector<Candidate> cand(max_cols);
    for (size_t c = 0; c < max_cols; c++) {
        cand[c].line_len = int64_t(3 * (c + 1));
        cand[c].widths.assign(c + 1, 3);
    }
    size_t valid = max_cols;
    for (size_t i = 0; i < n && valid > 0; i++) {
        for (size_t c = 0; c < max_cols; c++) {
            Candidate& k = cand[c];
            if (!k.valid) continue;
            size_t cols = c + 1;
            size_t rows = (n + cols - 1) / cols;
            size_t col = across ? i % cols : i / rows;
            int64_t need = entries[i].item_width + (col == cols - 1 ? 0 : 2);
            if (k.widths[col] < need) {
                k.line_len += need - k.widths[col];
                k.widths[col] = need;
                if (k.line_len >= r.o.width) {
                    k.valid = false;
                    valid--;
                }
            }
        }
    }
    size_t cols = 1;
    for (size_t c = max_cols; c-- > 0;)
        if (cand[c].valid) {
            cols = c + 1;
            break;
        }
    const std::vector<int64_t>& widths = cand[cols - 1].widths;
    size_t rows = (n + cols - 1) / cols;
    for (size_t row = 0; row < rows; row++) {
        int64_t pos = 0, target = 0;
        for (size_t j = 0; j < cols; j++) {
            size_t i = across ? row * cols + j : j * rows + row;
            if (i >= n) break;
            put_item(cx, r, entries[i], w, align);
            size_t next = across ? i + 1 : i + rows;
            bool last = j + 1 == cols || next >= n || (across && j + 1 >= cols);
            target += widths[j];
            if (!last) {
                indent(r, pos + entries[i].item_width, target, tab_size);
                pos = target;
            }
        }
        r.line.push_back('\n');
        flush_line(cx, r);
    }
}

void print_commas(Tool_Ctx& cx, Ls_Run& r, std::vector<Ls_Entry>& entries, const Ls_Widths& w,
                  bool align) {
    r.common_widths = false;
    int64_t pos = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        int64_t wd = item_width(r, entries[i], w, align);
        if (i > 0) {
            if (r.o.width != 0 && pos + wd + 3 > r.o.width) {
                r.line.append(",\n");
                pos = 0;
            } else {
                r.line.append(", ");
                pos += 2;
            }
        }
        put_item(cx, r, entries[i], w, align);
        pos += wd;
        if (r.line.size() > Comma_Flush) flush_line(cx, r);
    }
    r.line.push_back('\n');
    flush_line(cx, r);
    r.common_widths = true;
}

} // namespace

void measure(Ls_Run& r, std::vector<Ls_Entry>& entries, Ls_Widths& w) {
    Quote_Opts q = r.quote_opts();
    r.shown.clear();
    for (Ls_Entry& e : entries) {
        size_t at = r.shown.size();
        e.quoted = quote_name(r.shown, e.name, q);
        if (e.quoted) w.any_quoted = true;
        std::string_view shown = std::string_view(r.shown).substr(at);
        e.name_width = name_width(shown, r.utf8);
        // Most names show as they are: those keep no copy.
        e.shown_is_name = shown == e.name;
        if (e.shown_is_name) r.shown.resize(at);
        e.shown_at = at;
        e.shown_len = shown.size();
    }
    bool long_format = r.o.format == Ls_Format::Long;
    for (Ls_Entry& e : entries) {
        if (r.o.inode) w.inode = std::max(w.inode, digits(e.inode));
        if (r.o.size_blocks)
            w.blocks = std::max<int64_t>(
                w.blocks,
                e.stat_ok
                    ? int64_t(size_text(uint64_t(e.stat().blocks) * 512, r.o.block_spec).size())
                    : 1);
        if (!long_format) continue;
        if (e.stat_ok) {
            w.links = std::max(w.links, digits(uint64_t(e.stat().nlink)));
            if (e.kind == File_Kind::Char_Device || e.kind == File_Kind::Block_Device) {
                w.major = std::max(w.major, digits(dev_major(e.stat().rdev)));
                w.minor = std::max(w.minor, digits(dev_minor(e.stat().rdev)));
            } else {
                w.size = std::max<int64_t>(
                    w.size, int64_t(size_text(uint64_t(e.stat().size), r.o.size_spec).size()));
            }
        } else {
            w.links = std::max<int64_t>(w.links, 1);
            w.size = std::max<int64_t>(w.size, 1);
        }
        Num_Buf ob, gb;
        std::string_view owner = r.o.no_owner && !r.o.author ? "" : id_text(r, e, false, ob);
        std::string_view group = r.o.no_group ? "" : id_text(r, e, true, gb);
        if (!r.o.no_owner) w.owner = std::max(w.owner, name_width(owner, r.utf8));
        if (!r.o.no_group) w.group = std::max(w.group, name_width(group, r.utf8));
        if (r.o.author) w.author = std::max(w.author, name_width(owner, r.utf8));
    }
    if (w.major + w.minor > 0) {
        if (w.size < w.major + w.minor + 2) w.size = w.major + w.minor + 2;
        else w.major = w.size - w.minor - 2;
    }
    if (long_format) w.time = name_width(time_text(r, r.now * Nanos_Per_Sec), r.utf8);
}

void print_group(Tool_Ctx& cx, Ls_Run& r, std::vector<Ls_Entry>& entries, const Ls_Widths& w,
                 bool in_folder) {
    if (in_folder && (r.o.format == Ls_Format::Long || r.o.size_blocks)) {
        uint64_t total = 0;
        for (const Ls_Entry& e : entries)
            if (e.stat_ok) total += uint64_t(e.stat().blocks) * 512;
        if (r.o.dired) r.line.append("  ");
        r.line.append("total ");
        format_size(r.line, total, r.o.block_spec);
        r.line.push_back(r.eol);
        flush_line(cx, r);
    }
    if (entries.empty()) return;
    bool align = r.align_quotes && w.any_quoted;
    switch (r.o.format) {
    case Ls_Format::Long:
        for (Ls_Entry& e : entries) print_long(cx, r, e, w, align);
        break;
    case Ls_Format::Columns:
    case Ls_Format::Across: print_columns(cx, r, entries, w, align); break;
    case Ls_Format::Commas: print_commas(cx, r, entries, w, align); break;
    case Ls_Format::One_Per_Line:
        for (Ls_Entry& e : entries) {
            put_item(cx, r, e, w, align);
            r.line.push_back(r.eol);
            flush_line(cx, r);
        }
        break;
    }
}

void print_header(Tool_Ctx& cx, Ls_Run& r, std::string_view path, std::string_view shown) {
    if (!r.first) {
        out_byte(cx, '\n');
        r.bytes_out++;
    }
    r.first = false;
    if (r.o.dired) r.line.append("  ");
    if (r.hyperlinks_on)
        r.line.append("\x1b]8;;")
            .append(hyper_url(host_name(r), abs_dir(cx, path), ""))
            .push_back('\a');
    int64_t start = int64_t(r.line.size());
    quote_name(r.line, shown, r.quote_opts());
    int64_t end = int64_t(r.line.size());
    if (r.hyperlinks_on) r.line.append("\x1b]8;;\a");
    r.line.append(":\n");
    if (r.o.dired) {
        r.subdired_spans.push_back(start + r.bytes_out);
        r.subdired_spans.push_back(end + r.bytes_out);
    }
    flush_line(cx, r);
}

} // namespace kt::ls
