// Prompt rendering: backslash escapes decoded (user, host, folder, clock, counts, and this
// shell's git branch, status and duration marks), then, when the result holds "$", one
// expansion as a here-document body. Control bytes that come from values (a folder name, a
// branch, a command's output) are written as visible caret escapes, so only the prompt text
// itself can send terminal control sequences. Covered by tools/sh/edit/test/lineedit_test.cpp.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/file.h"
#include "base/text_rows.h"
#include "base/utf8.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

constexpr int kGit_Max_Folders = 64;
// Control bytes the prompt text itself holds are carried through the expansion as these
// private-use characters (U+F700 + byte), then turned back.
constexpr uint32_t kMark_Base = 0xF700;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool is_mark(uint32_t cp) { return cp >= kMark_Base && cp < kMark_Base + 0x80; }

// A value that goes into the prompt (a name, a folder, a branch, an expansion's output):
// control bytes, C1 controls included, become visible; characters that look like our marks
// become U+FFFD (unless they are the text's own, carried through an expansion); and before an
// expansion, "$", "`" and "\" are escaped so a folder named
// "$(...)" is shown, not run.
void put_value(std::string& out, std::string_view v, bool escape_expansion,
               bool keep_marks = false) {
    for (size_t i = 0; i < v.size();) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        if (is_control(c) && c != '\n' && c != '\t') {
            out += '^';
            out += char(c == 0x7f ? '?' : c + 0x40);
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (escape_expansion && (c == '$' || c == '`' || c == '\\')) out += '\\';
            out += char(c);
            ++i;
            continue;
        }
        base::Utf8_Decoded d = base::utf8_decode(v, i);
        if (d.valid && d.cp >= 0x80 && d.cp <= 0x9f) {
            char buf[8];
            snprintf(buf, sizeof buf, "<%02X>", unsigned(d.cp));
            out += buf;
        } else if (d.valid && is_mark(d.cp) && !keep_marks) {
            base::utf8_append(out, base::replacement_char);
        } else {
            out.append(v.substr(i, d.len));
        }
        i += d.len;
    }
}

// A control byte the prompt text itself means is carried through the expansion as a mark, so
// the pass that makes an expansion's control bytes visible leaves it alone.
void put_own(std::string& out, unsigned char c) {
    if (is_control(c) && c != '\n' && c != '\t') base::utf8_append(out, kMark_Base + c);
    else out += char(c);
}

size_t count_marks(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        if (d.valid && is_mark(d.cp)) ++n;
        i += d.len;
    }
    return n;
}

// Whether the prompt text itself (not a value it inserts) will put a "$" in the output.
bool own_dollar(std::string_view t) {
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '$') return true;
        if (t[i] != '\\' || i + 1 >= t.size()) continue;
        char k = t[++i];
        if (k == '$' && geteuid() != 0) return true;
        if (k >= '0' && k <= '7') {
            int v = k - '0', d = 1;
            while (d < 3 && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '7')
                v = v * 8 + (t[++i] - '0'), ++d;
            if ((v & 0xff) == '$') return true;
        }
    }
    return false;
}

bool is_ws(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trim_ws(std::string_view s) {
    while (!s.empty() && is_ws(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && is_ws(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// The files read here hold one short line; anything larger is treated as missing.
bool read_small_file(const std::string& path, std::string* out) {
    auto r = base::read_file(path, 65536);
    if (!r) return false;
    *out = std::move(*r);
    return true;
}

std::string var(Shell& sh, std::string_view name) {
    std::string v;
    var_lookup(sh, name, &v);
    return v;
}

std::string current_folder(Shell& sh) {
    std::string pwd = var(sh, "PWD");
    if (!pwd.empty()) return pwd;
    return physical_cwd(sh);
}

std::string two(int64_t v) { return (v <= 9 ? "0" : "") + std::to_string(v); }

std::string prompt_host(Shell& sh) {
    std::string& h = edit_own(sh).host;
    if (!h.empty()) return h;
    const char* env = getenv("HOSTNAME");
    std::string file;
    if (env && *env) h = env;
    else if (read_small_file("/etc/hostname", &file) && !trim_ws(file).empty()) h = trim_ws(file);
    else h = "localhost";
    return h;
}

void clock_field(std::string& out, char which) {
    int64_t secs = base::wall_ns() / base::ns_per_s;
    int64_t day_secs = ((secs % 86400) + 86400) % 86400;
    int64_t hour = day_secs / 3600, minute = (day_secs % 3600) / 60, second = day_secs % 60;
    int64_t h12 = day_secs >= 43200 ? hour - 12 : hour;
    if (h12 == 0) h12 = 12;
    switch (which) {
    case 't': out += two(hour) + ":" + two(minute) + ":" + two(second); break;
    case 'T': out += two(h12) + ":" + two(minute) + ":" + two(second); break;
    case '@': out += two(h12) + ":" + two(minute) + (day_secs < 43200 ? " AM" : " PM"); break;
    case 'A': out += two(hour) + ":" + two(minute); break;
    case 'd': {
        static constexpr const char* kDays_source[] = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
        static constexpr auto kDays = base::text_rows<kDays_source, base::whole_row>();
        static constexpr const char* kMonths_source[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        static constexpr auto kMonths = base::text_rows<kMonths_source, base::whole_row>();
        time_t t = time_t(secs);
        struct tm tm;
        gmtime_r(&t, &tm);
        int64_t days = (secs - day_secs) / 86400;
        out += std::string(kDays[((days % 7) + 11) % 7]) + " " + kMonths[tm.tm_mon] + " " +
               two(tm.tm_mday);
        break;
    }
    default: break;
    }
}

} // namespace

std::string took_text(int64_t ns) {
    int64_t s = ns / 1000000000;
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s";
    return std::to_string(s / 3600) + "h" + std::to_string((s / 60) % 60) + "m";
}

std::string prompt_dir(Shell& sh, bool base_only) {
    std::string folder = current_folder(sh);
    std::string home = var(sh, "HOME");
    while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.pop_back();
    if (!home.empty() && folder.rfind(home, 0) == 0 &&
        (folder.size() == home.size() || folder[home.size()] == '/' || folder[home.size()] == '\\'))
        folder = "~" + folder.substr(home.size());
    if (!base_only) return folder;
    if (folder == "/" || folder == "~") return folder;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    size_t s = folder.rfind('/');
    return s == std::string::npos ? folder : folder.substr(s + 1);
}

std::string git_branch(Shell& sh) {
    std::string folder = current_folder(sh);
    for (int visit = 0; visit < kGit_Max_Folders; ++visit) {
        std::string base = folder;
        while (!base.empty() && base.back() == '/') base.pop_back();
        std::string entry = base + "/.git";
        std::string head = base + "/.git/HEAD";
        std::string text;
        if (file_test("-f", sh_path(sh, entry)) && read_small_file(sh_path(sh, entry), &text)) {
            std::string t = trim_ws(text);
            if (t.rfind("gitdir: ", 0) == 0) {
                std::string rest = t.substr(8);
                std::string dir =
                    (!rest.empty() && rest[0] == '/') || (rest.size() > 1 && rest[1] == ':')
                        ? rest
                        : base + "/" + rest;
                head = dir + "/HEAD";
            }
        }
        if (read_small_file(sh_path(sh, head), &text)) {
            std::string t = trim_ws(text);
            if (t.rfind("ref: refs/heads/", 0) == 0) return t.substr(16);
            if (t.rfind("ref: ", 0) == 0) return t.substr(5);
            if (t.size() < 5) return t;
            return t.substr(0, 7);
        }
        if (base.empty()) return "";
        size_t s = base.rfind('/');
        if (s == std::string::npos) return "";
        folder = s == 0 ? "/" : base.substr(0, s);
    }
    return "";
}

std::string prompt_render(Shell& sh, std::string_view t) {
    std::string out;
    const Loop_Stats stats = loop_stats(sh); // a copy: the escapes below may run shell code
    const bool expanding = own_dollar(t);
    auto value = [&](std::string_view v) { put_value(out, v, expanding); };
    auto sgr = [&](const char* code) {
        put_own(out, 27);
        out += code;
    };
    for (size_t i = 0; i < t.size();) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c != '\\' || i + 1 >= t.size()) {
            put_own(out, c);
            ++i;
            continue;
        }
        char k = t[i + 1];
        i += 2;
        std::string v;
        switch (k) {
        case 'a': put_own(out, 7); break;
        case 'e': put_own(out, 27); break;
        case 'n': out += '\n'; break;
        case 'r': put_own(out, '\r'); break;
        case '\\': out += expanding ? "\\\\" : "\\"; break;
        case '[':
        case ']': break;
        case 'u':
            for (const char* n : {"USER", "USERNAME", "LOGNAME"})
                if (v.empty()) v = var(sh, n);
            value(v.empty() ? "user" : v);
            break;
        case 'h': {
            std::string h = prompt_host(sh);
            value(h.substr(0, h.find('.')));
            break;
        }
        case 'H': value(prompt_host(sh)); break;
        case 'w': value(prompt_dir(sh, false)); break;
        case 'W': value(prompt_dir(sh, true)); break;
        case '$':
            if (geteuid() == 0) {
                sgr("[31m#");
                sgr("[0m");
            } else {
                out += '$';
            }
            break;
        case 't':
        case 'T':
        case '@':
        case 'A':
        case 'd': clock_field(out, k); break;
        case 'j': out += std::to_string(sh.jobs.size()); break;
        case '!': out += std::to_string(hist_list(sh).size() + 1); break;
        case '#': out += std::to_string(stats.commands_run + 1); break;
        case 's': out += "kivosh"; break;
        case 'v':
        case 'V': out += "1.0.1"; break;
        case 'G': {
            std::string b = git_branch(sh);
            if (!b.empty()) {
                out += ' ';
                sgr("[35m(");
                value(b);
                out += ')';
                sgr("[0m");
            }
            break;
        }
        case 'S':
            if (stats.last_status != 0) {
                out += ' ';
                sgr(("[31m[" + std::to_string(stats.last_status) + "]").c_str());
                sgr("[0m");
            }
            break;
        case 'D':
            if (stats.last_duration_ns >= 2000000000) {
                out += ' ';
                sgr(("[33m" + took_text(stats.last_duration_ns)).c_str());
                sgr("[0m");
            }
            break;
        default:
            if (k >= '0' && k <= '7') {
                int v8 = k - '0', d = 1;
                while (d < 3 && i < t.size() && t[i] >= '0' && t[i] <= '7')
                    v8 = v8 * 8 + (t[i++] - '0'), ++d;
                put_own(out, static_cast<unsigned char>(v8 & 0xff));
            } else {
                out += expanding ? "\\\\" : "\\";
                out += k;
            }
        }
    }
    if (expanding) {
        std::string expanded;
        if (expand_heredoc(sh, out, &expanded)) {
            // An expansion may bring control bytes of its own: they are shown, not sent. Marks
            // it brings (more or fewer than the text had) make every mark suspect.
            bool marks_ok = count_marks(expanded) == count_marks(out);
            out.clear();
            put_value(out, expanded, false, marks_ok);
        }
    }
    // The marks of the prompt's own control bytes go back to those bytes.
    std::string final;
    final.reserve(out.size());
    for (size_t i = 0; i < out.size();) {
        base::Utf8_Decoded d = base::utf8_decode(out, i);
        if (d.valid && is_mark(d.cp)) final += char(d.cp - kMark_Base);
        else final.append(out, i, d.len);
        i += d.len;
    }
    return final;
}

} // namespace kivosh
