// The history command's listing, statistics and shell history formats (see shellfmt.h).
// Covered by tools/cmd/test/history_cmd_test.cpp.
#include "tools/cmd/kt/history/shellfmt.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "base/number.h"
#include "history/import.h"
#include "history/secrets.h"

namespace kt::hist {

namespace {

using history::History_Index;

constexpr int64_t second_ns = 1000000000;

bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the Unicode white-space character at s[i], or 0.
size_t space_at(std::string_view s, size_t i) {
    unsigned char c = (unsigned char)s[i];
    if (ascii_space(c)) return 1;
    auto b = [&](size_t k) { return i + k < s.size() ? (unsigned char)s[i + k] : 0; };
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (c == 0xE2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

bool blank(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = space_at(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && ascii_space((unsigned char)s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space((unsigned char)s.back())) s.remove_suffix(1);
    return s;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A signed integer from the start of s in the programs' number syntax, reading stops at the
// first byte that does not continue a number; no number gives 0. The fields read this way are
// short, so the longest prefix that reads is found by trying shorter ones.
int64_t read_int(std::string_view s) {
    for (size_t len = std::min<size_t>(s.size(), 64); len > 0; len--) {
        int64_t v = 0;
        if (base::parse_int(s.substr(0, len), &v)) return v;
    }
    return 0;
}

struct Stat_Row {
    std::string_view name;
    int64_t count = 0, time = 0, fails = 0;
};

enum class Order { Count, Fails, Time };

int64_t value_of(const Stat_Row& r, Order o) {
    return o == Order::Count ? r.count : o == Order::Fails ? r.fails : r.time;
}

std::vector<Stat_Row> pick(const std::vector<Stat_Row>& rows, Order o) {
    std::vector<Stat_Row> out;
    for (const Stat_Row& r : rows)
        if (r.count > 0 && !r.name.empty() && value_of(r, o) > 0) out.push_back(r);
    std::sort(out.begin(), out.end(), [o](const Stat_Row& a, const Stat_Row& b) {
        int64_t va = value_of(a, o), vb = value_of(b, o);
        return va != vb ? va > vb : a.name < b.name;
    });
    if (out.size() > 10) out.resize(10);
    return out;
}

void table(std::string& out, const char* title, const std::vector<Stat_Row>& rows, Order o,
           bool command) {
    out += title;
    out += '\n';
    for (const Stat_Row& r : rows) {
        if (o == Order::Time) out += pad_left(duration_text(r.time), 9);
        else out += pad_left(std::to_string(value_of(r, o)), 7);
        out += "  ";
        out += command ? one_line(r.name) : std::string(r.name);
        out += '\n';
    }
}

void add_parsed(std::vector<Parsed_Command>& out, std::string text, int64_t start,
                int64_t duration = 0) {
    if (blank(text)) return;
    out.push_back({std::move(text), start, duration, false});
}

void parse_bash(const std::vector<std::string_view>& lines, std::vector<Parsed_Command>& out) {
    auto stamp = [](std::string_view l) {
        return l.size() > 1 && l[0] == '#' && all_digits(l.substr(1));
    };
    bool stamped = std::any_of(lines.begin(), lines.end(), stamp);
    if (!stamped) {
        for (std::string_view l : lines) add_parsed(out, std::string(l), 0);
        return;
    }
    bool pending = false;
    int64_t seconds = 0;
    std::string text;
    bool first_line = true;
    auto flush = [&] {
        if (pending) add_parsed(out, text, seconds * second_ns);
        text.clear();
        first_line = true;
    };
    for (std::string_view l : lines) {
        if (stamp(l)) {
            flush();
            pending = true;
            seconds = read_int(l.substr(1));
            continue;
        }
        if (!pending) {
            add_parsed(out, std::string(l), 0);
            continue;
        }
        if (!first_line) text += '\n';
        text += l;
        first_line = false;
    }
    flush();
}

// zsh writes its history "metafied": a zero byte and the bytes 0x83 to 0xA2 (its own tokens,
// which UTF-8 text is full of) as 0x83 and the byte with bit 0x20 flipped.
constexpr unsigned char Zsh_Meta = 0x83;
bool zsh_meta_byte(unsigned char c) { return c == 0 || (c >= Zsh_Meta && c <= 0xA2); }

std::string zsh_unmetafy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        if (static_cast<unsigned char>(s[i]) == Zsh_Meta && i + 1 < s.size())
            out += char(s[++i] ^ 0x20);
        else out += s[i];
    }
    return out;
}

// The text ends in a backslash, maybe followed by spaces.
bool ends_in_backslash(std::string_view text) {
    size_t end = text.find_last_not_of(' ');
    return end != std::string_view::npos && text[end] == '\\';
}

void parse_zsh(const std::vector<std::string_view>& lines, std::vector<Parsed_Command>& out) {
    for (size_t i = 0; i < lines.size(); i++) {
        std::string_view l = lines[i];
        int64_t start = 0, elapsed = 0;
        std::string_view body = l;
        if (l.starts_with(": ")) {
            size_t semi = l.find(';');
            size_t colon = l.find(':', 2);
            if (semi != std::string_view::npos && semi >= 3 && colon != std::string_view::npos &&
                colon > 2 && colon < semi && all_digits(trim_ascii(l.substr(2, colon - 2)))) {
                start = read_int(trim_ascii(l.substr(2, colon - 2)));
                elapsed = read_int(trim_ascii(l.substr(colon + 1, semi - colon - 1)));
                body = l.substr(semi + 1);
            }
        }
        std::string text(body);
        while (!text.empty() && text.back() == '\\' && i + 1 < lines.size()) {
            text.back() = '\n';
            text += lines[++i];
        }
        // zsh writes a command that ends in a backslash (and blanks) with a space after it,
        // so that it is not read as one going on: "echo a\ " is "echo a\".
        if (ends_in_backslash(text) && text.back() == ' ') text.pop_back();
        add_parsed(out, zsh_unmetafy(text), start * second_ns, elapsed * second_ns);
    }
}

void parse_fish(const std::vector<std::string_view>& lines, std::vector<Parsed_Command>& out) {
    // Blank entries stay as placeholders (so their time goes nowhere) and are dropped at the end.
    std::vector<Parsed_Command> all;
    for (std::string_view l : lines) {
        if (l.starts_with("- cmd: ")) {
            std::string_view rest = l.substr(7);
            all.push_back({rest.find('\\') == std::string_view::npos ? std::string(rest)
                                                                     : history::unescape_line(rest),
                           0, 0, false});
        } else if (l.size() >= 8 && l.starts_with("  when: ") && !all.empty()) {
            all.back().start = second_ns * read_int(trim_ascii(l.substr(8)));
        }
    }
    for (Parsed_Command& c : all)
        if (!blank(c.command)) out.push_back(std::move(c));
}

} // namespace

std::string pad_left(std::string_view text, size_t width) {
    if (text.size() >= width) return std::string(text);
    return std::string(width - text.size(), ' ') + std::string(text);
}

std::string one_line(std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

std::string duration_text(int64_t t) {
    char b[64];
    int64_t s = t / second_ns;
    if (t < second_ns)
        snprintf(b, sizeof b, "%" PRId64 ".%" PRId64 " s", s, t / 100000000 - 10 * s);
    else if (t < 60 * second_ns) snprintf(b, sizeof b, "%" PRId64 " s", s);
    else if (t < 3600 * second_ns)
        snprintf(b, sizeof b, "%" PRId64 " m %" PRId64 " s", s / 60, s % 60);
    else snprintf(b, sizeof b, "%" PRId64 " h %" PRId64 " m", s / 3600, (s % 3600) / 60);
    return b;
}

std::vector<uint32_t> runs_in_order(const History_Index& x) {
    std::vector<uint32_t> out;
    bool sorted = true;
    for (uint32_t i = 0; i < x.rows.size(); i++) {
        const history::Run_Row& r = x.rows[i];
        if (!r.alive || !x.uniques[r.unique].live) continue;
        if (!out.empty() && r.start < x.rows[out.back()].start) sorted = false;
        out.push_back(i);
    }
    if (!sorted)
        std::stable_sort(out.begin(), out.end(),
                         [&](uint32_t a, uint32_t b) { return x.rows[a].start < x.rows[b].start; });
    return out;
}

std::string list_history(const History_Index& x, int64_t n) {
    std::vector<uint32_t> runs = runs_in_order(x);
    size_t total = runs.size();
    size_t first = n >= 0 && uint64_t(n) < total ? total - size_t(n) : 0;
    std::string out;
    for (size_t k = first; k < total; k++) {
        out += pad_left(std::to_string(k + 1), 5);
        out += "  ";
        out += x.uniques[x.rows[runs[k]].unique].text;
        out += '\n';
    }
    return out;
}

std::string history_stats(const History_Index& x) {
    std::vector<Stat_Row> commands(x.uniques.size()), folders(x.folders.texts.size());
    for (const history::Run_Row& r : x.rows) {
        if (!r.alive) continue;
        Stat_Row& c = commands[r.unique];
        c.count++;
        c.time += std::max<int64_t>(0, r.duration);
        if ((uint32_t(r.status) & 0x7FFFFFFFu) != 0) c.fails++;
        if (r.folder < folders.size()) folders[r.folder].count++;
    }
    for (size_t i = 0; i < commands.size(); i++)
        if (commands[i].count) commands[i].name = x.uniques[i].text;
    for (size_t i = 0; i < folders.size(); i++)
        if (folders[i].count) folders[i].name = x.folders.texts[i];
    std::string out;
    table(out, "Most run", pick(commands, Order::Count), Order::Count, true);
    out += '\n';
    table(out, "By folder", pick(folders, Order::Count), Order::Count, false);
    out += '\n';
    table(out, "Failures", pick(commands, Order::Fails), Order::Fails, true);
    out += '\n';
    table(out, "Time spent", pick(commands, Order::Time), Order::Time, true);
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view l = text.substr(at, nl - at);
        if (l.ends_with('\r')) l.remove_suffix(1);
        out.push_back(l);
        at = nl + 1;
    }
    return out;
}

std::vector<Parsed_Command> parse_shell_history(std::string_view text, Shell_Format f,
                                                int64_t base_ns) {
    std::vector<std::string_view> lines = lines_of(text);
    std::vector<Parsed_Command> out;
    if (f == Shell_Format::Bash) parse_bash(lines, out);
    else if (f == Shell_Format::Zsh) parse_zsh(lines, out);
    else parse_fish(lines, out);
    int64_t untimed = 0;
    for (const Parsed_Command& c : out) untimed += c.start == 0;
    int64_t k = 0;
    for (Parsed_Command& c : out) {
        if (c.start != 0) continue;
        c.start = base_ns - (untimed - k++) * second_ns;
        c.made_up = true;
    }
    return out;
}

Import_Counts history_import_shell(history::History& h, const std::vector<Parsed_Command>& cmds,
                                   const std::vector<std::string>& patterns) {
    Import_Counts n;
    const History_Index& x = h.index;
    std::vector<history::Run_Record> add;
    for (const Parsed_Command& c : cmds) {
        if (c.command.empty() || c.command.size() > history::import_command_max ||
            history::looks_secret(c.command, patterns)) {
            n.skipped++;
            continue;
        }
        uint32_t u = history::unique_of(x, c.command);
        bool there = false;
        if (u != history::no_row && x.uniques[u].live) {
            for (uint32_t row = x.uniques[u].last_row; row != history::no_row && !there;
                 row = x.rows[row].previous)
                there = x.rows[row].alive &&
                        (c.made_up || x.rows[row].start / second_ns == c.start / second_ns);
        }
        if (there) {
            n.already++;
            continue;
        }
        history::Run_Record r;
        r.command = c.command;
        r.start = c.start;
        r.duration = c.duration;
        r.status = 0;
        add.push_back(r);
    }
    n.imported = int64_t(history::history_import(h, add, patterns, true));
    return n;
}

std::string export_shell_history(const History_Index& x, Shell_Format f) {
    std::string out;
    char b[64];
    for (uint32_t row : runs_in_order(x)) {
        const history::Run_Row& r = x.rows[row];
        const std::string& text = x.uniques[r.unique].text;
        int64_t s = r.start / second_ns;
        if (f == Shell_Format::Bash) {
            snprintf(b, sizeof b, "#%" PRId64 "\n", s);
            out += b;
            out += text;
        } else if (f == Shell_Format::Zsh) {
            snprintf(b, sizeof b, ": %" PRId64 ":%" PRId64 ";", s,
                     std::max<int64_t>(0, r.duration) / second_ns);
            out += b;
            for (char c : text) {
                if (c == '\n') out += '\\';
                if (zsh_meta_byte(static_cast<unsigned char>(c))) {
                    out += char(Zsh_Meta);
                    c ^= 0x20;
                }
                out += c;
            }
            if (ends_in_backslash(text)) out += ' '; // not a line that goes on
        } else {
            out += "- cmd: ";
            for (char c : text) {
                if (c == '\\') out += "\\\\";
                else if (c == '\n') out += "\\n";
                else out += c;
            }
            snprintf(b, sizeof b, "\n  when: %" PRId64, s);
            out += b;
        }
        out += '\n';
    }
    return out;
}

} // namespace kt::hist
