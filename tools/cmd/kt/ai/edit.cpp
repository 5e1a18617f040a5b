// ai edit: replaces one exact text in a file, refusing unless it occurs exactly once, keeping
// the file's encoding (UTF-16 with a byte-order mark included) and its CRLF line ends, and
// replacing the file atomically. Also the text-file layer: ai_load_text, ai_store_text,
// to_crlf, ai_write_file, and the hunk_range and diff_path of unified diffs. Entry point
// ai_edit_main. Covered by tools/cmd/test/ai_test.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/clock.h"
#include "base/utf8.h"
#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/lib/finder.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

// An edit flows from ai_edit_main through text_arg, which gathers the old and the new text, to
// ai_load_text, which turns the file into UTF-8, and find_count, which places the match. The
// spliced text goes back through ai_store_text and ai_write_file. The Ai_Text made on loading has
// to live until the store, since its encoding decides how the bytes are written. Bad arguments, a
// failed read and a missing or repeated match end the run with 1 before anything is written, and a
// dry run takes the same path up to the write.
Ai_Text ai_load_text(std::string_view bytes) {
    Ai_Text t;
    auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) t.encoding = Ai_Encoding::UTF16_LE;
    else if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) t.encoding = Ai_Encoding::UTF16_BE;
    else {
        t.text = std::string(bytes);
        return t;
    }
    bool le = t.encoding == Ai_Encoding::UTF16_LE;
    // Counts the units after the two-byte mark, rounding down, so that unit never reads past the
    // last byte.
    size_t units = (bytes.size() - 2) / 2;
    auto unit = [&](size_t k) -> uint32_t {
        size_t i = 2 + 2 * k;
        return le ? b(i) | (b(i + 1) << 8) : (b(i) << 8) | b(i + 1);
    };
    // One unit takes at most three bytes in UTF-8, and a surrogate pair takes four for its two
    // units, so the text never outgrows this.
    t.text.reserve(3 * units + 4);
    for (size_t k = 0; k < units; ++k) {
        uint32_t u = unit(k);
        uint32_t cp = u;
        // The bound on k + 1 has to be tested before unit(k + 1) is read: a high surrogate may be
        // the last unit.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 &&
            unit(k + 1) <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
            ++k;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A surrogate without its partner stands for no character and has no valid UTF-8 form.
            cp = base::replacement_char;
        }
        base::utf8_append(t.text, cp);
    }
    return t;
}

std::string ai_store_text(const Ai_Text& like, std::string_view content) {
    // Plain bytes pass through undecoded, so bytes that are not valid UTF-8 outside the edited
    // place stay as they were.
    if (like.encoding == Ai_Encoding::Plain) return std::string(content);
    bool le = like.encoding == Ai_Encoding::UTF16_LE;
    std::string out;
    // No UTF-8 byte yields more than one unit: one byte gives at most one, a four-byte character
    // gives two.
    out.reserve(2 + 2 * content.size());
    auto put = [&](uint32_t u) {
        char hi = char(u >> 8), lo = char(u & 0xFF);
        out += le ? lo : hi;
        out += le ? hi : lo;
    };
    // Loading left the mark out of the text, so it is put back here; put gives it the right byte
    // order, FF FE for little-endian.
    put(0xFEFF);
    for (size_t i = 0; i < content.size();) {
        base::Utf8_Decoded d = base::utf8_decode(content, i);
        uint32_t cp = d.valid ? d.cp : base::replacement_char;
        // An invalid byte is stepped over alone, so the loop moves on and decoding resumes at the
        // very next byte.
        i += d.valid ? d.len : 1;
        if (cp >= 0x10000) {
            // 0xD7C0 is 0xD800 less 0x10000 >> 10, which saves a subtraction: 0x1F600 gives 0xD7C0
            // + 0x7D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
            put(0xD7C0 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

// Adds a carriage return only before a line feed that lacks one, so "a\nb\r\n" becomes
// "a\r\nb\r\n" and a second pass changes nothing.
std::string to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// Reads "12,3" as start 12 and count 3, and "12" as count 1. On false the outputs may be partly
// set and mean nothing.
bool hunk_range(std::string_view text, int64_t& start, int64_t& count) {
    auto number = ai_digits;
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        count = 1;
        return number(text, start);
    }
    return number(text.substr(0, comma), start) && number(text.substr(comma + 1), count);
}

std::string diff_path(std::string_view rest) {
    rest = base::utf8_trim_white_space(rest);
    // Whatever follows the first tab, such as a time stamp, is cut off before the quotes are
    // looked at, as the closing quote must then be the last character. Escapes inside the quotes
    // stay undecoded.
    rest = rest.substr(0, rest.find('\t'));
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
        rest = rest.substr(1, rest.size() - 2);
    return std::string(rest);
}

namespace {

// One write may take only part of the bytes, so it goes on with the rest; a call broken off by a
// signal is repeated.
Error write_all_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return sys_err(errno);
        }
        bytes.remove_prefix(size_t(n));
    }
    return {};
}

// Gives the new file the old one's owner and group (where this process may), its access list
// and its permission bits, in that order (a change of owner clears the set-id bits).
void keep_attributes(int fd, std::string_view old_path, const Stat_Info& old) {
    // Changing the owner usually needs privileges, so the group alone is tried next; uid_t(-1)
    // leaves the owner unchanged.
    if (fchown(fd, old.uid, old.gid) != 0) (void)fchown(fd, uid_t(-1), old.gid);
    std::string path(old_path);
    char acl[8192];
    ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
    if (n > 0) (void)fsetxattr(fd, "system.posix_acl_access", acl, size_t(n), 0);
    (void)fchmod(fd, old.perm & 07777);
}

} // namespace

Error ai_write_file(Tool_Ctx& cx, std::string_view path, std::string_view bytes) {
    auto old = fs_stat_at(fs_dir_fd(cx), path, false);
    // A rename would put a plain file in the link's place, so here the bytes are written through
    // the link, in place and not atomically.
    if (old && old->kind == File_Kind::Symlink) {
        auto f = fs_open(cx, path, Open_Write | Open_Create | Open_Truncate, 0666);
        if (!f) return f.error();
        return write_all_fd(f->fd(), bytes);
    }
    std::string p(path);
    size_t slash = p.rfind('/');
    // The temporary file must lie in the target's own folder, because a rename cannot cross file
    // systems: "a/b.txt" gives "a", "/b.txt" gives "/" and "b.txt" gives ".".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    size_t cut = p.find_last_of("/\\");
    std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
    long long tag = base::wall_ns() % 1000000007LL;
    char tmp_name[512];
    std::snprintf(tmp_name, sizeof tmp_name, ".%s.ai-%lld.tmp", name.c_str(), tag);
    std::string tmp = (slash == std::string::npos ? std::string() : folder + "/") + tmp_name;
    int dir = fs_dir_fd(cx);
    // The new bytes go first into a file without a name, so a run killed while writing leaves
    // nothing behind; it gets its temporary name only once complete, just before the rename.
    int fd = openat(dir, folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    bool unnamed = fd >= 0;
    // Not every file system supports O_TMPFILE; the fallback has its temporary name from the
    // start.
    if (!unnamed) fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return sys_err(errno);
    Error e = write_all_fd(fd, bytes);
    if (!e && old) keep_attributes(fd, path, *old);
    if (!e && unnamed) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        // The /proc entry is itself a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the
        // open file and not the entry.
        if (linkat(AT_FDCWD, self, dir, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) e = sys_err(errno);
    }
    // Some file systems report a failed write only on close, so this is checked before the rename;
    // an earlier error is kept.
    if (close(fd) != 0 && !e) e = sys_err(errno);
    if (!e && renameat(dir, tmp.c_str(), dir, p.c_str()) != 0) e = sys_err(errno);
    if (e) unlinkat(dir, tmp.c_str(), 0);
    return e;
}

namespace {

// True when path names a link (or lies under one) that takes it out of the command's folder
// while the path as written stays inside it.
bool leaves_tree_through_link(Tool_Ctx& cx, std::string_view path) {
    auto here = fs_realpath(cx, ".");
    auto abs = fs_lexabs(cx, path);
    if (!here || !abs) return false;
    std::string written = path_clean(*abs);
    auto inside = [&](const std::string& p) {
        // The character after the prefix must be a slash, or "/work/ab" would count as inside
        // "/work/a". A root folder already ends in one.
        return p == *here || (p.size() > here->size() && p.starts_with(*here) &&
                              (here->back() == '/' || p[here->size()] == '/'));
    };
    if (!inside(written)) return false;
    auto real = fs_realpath(cx, path);
    return real && !inside(*real);
}

// The present flag tells an empty text from one that was not given; ok turns false once a file
// could not be read, which has then been reported.
struct Side {
    std::string text;
    bool present = false;
    bool ok = true;
};

// The options are taken in the order given, so the last readable one wins when the text is given
// more than once.
Side text_arg(Tool_Ctx& cx, const std::vector<Opt_Found>& found, int text_id, int file_id) {
    Side s;
    for (const Opt_Found& f : found) {
        if (f.id == text_id) {
            s.text = std::string(f.value);
            s.present = true;
        } else if (f.id == file_id) {
            s.present = true;
            auto h = fs_open(cx, f.value, Open_Read, 0);
            Error e = h ? Error{} : h.error();
            std::string bytes;
            if (h) {
                char buf[65536];
                for (;;) {
                    ssize_t n = read(h->fd(), buf, sizeof buf);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) e = sys_err(errno);
                    if (n <= 0) break;
                    bytes.append(buf, size_t(n));
                }
            }
            if (e) {
                std::string q(quotef(cx, f.value));
                std::string t(err_text(e));
                fail(cx, "cannot read %s: %s", q.c_str(), t.c_str());
                s.ok = false;
                continue;
            }
            // The file's bytes are taken whole, so a line feed at its end is part of the text.
            s.text = std::move(bytes);
        }
    }
    return s;
}

struct Found {
    int64_t first = -1;
    int64_t count = 0;
};

// Moves on by one byte after each match, so overlapping matches count too: "aa" occurs twice in
// "aaa" and is refused.
Found find_count(std::string_view text, std::string_view needle) {
    Found r;
    Finder f = finder_make(needle, false);
    for (int64_t at = finder_find(f, text, 0); at >= 0;
         at = int64_t(at + 1) <= int64_t(text.size()) ? finder_find(f, text, at + 1) : -1) {
        if (r.first < 0) r.first = at;
        ++r.count;
    }
    return r;
}

// A last line counts with or without its line feed: "a\nb" and "a\nb\n" both give 2. Empty text
// gives 1.
int64_t text_lines(std::string_view s) {
    int64_t n = 0;
    for (char c : s) n += c == '\n';
    if (s.empty() || s.back() != '\n') ++n;
    return n < 1 ? 1 : n;
}

// The last number of each entry is the id that ai_edit_main looks for: 1 and 3 for the old text, 2
// and 4 for the new one, 5 for the dry run.
constexpr Opt_Spec edit_specs[] = {
    {0, "old", Opt_Arg::Required, 1},      {0, "new", Opt_Arg::Required, 2},
    {0, "old-file", Opt_Arg::Required, 3}, {0, "new-file", Opt_Arg::Required, 4},
    {0, "dry-run", Opt_Arg::None, 5},
};

} // namespace

int ai_edit_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Ai_Parsed p;
    if (!ai_parse(cx, "edit", args, edit_specs, false, p)) return 1;
    if (p.help) return 0;
    if (p.operands.size() != 1) {
        fail_usage(cx, "one FILE is needed");
        return 1;
    }
    std::string file(p.operands[0]);
    bool dry = false;
    for (const Opt_Found& f : p.found) dry = dry || f.id == 5;
    Side old_side = text_arg(cx, p.found, 1, 3);
    Side new_side = text_arg(cx, p.found, 2, 4);
    // Checked only after both sides were read, so two unreadable files are both reported in one
    // run.
    if (!old_side.ok || !new_side.ok) return 1;
    if (!old_side.present || !new_side.present) {
        fail_usage(cx, "both the old and the new text are needed (--old or --old-file, --new or "
                       "--new-file)");
        return 1;
    }
    // Only the old text must not be empty; an empty new text deletes the match.
    if (old_side.text.empty()) {
        fail(cx, "The old text is empty; it must be the text to replace.");
        return 1;
    }
    if (leaves_tree_through_link(cx, file)) {
        std::string q(quotef(cx, file));
        fail(cx, "%s is a link that leads out of the working folder; edit the file it points to.",
             q.c_str());
        return 1;
    }
    std::string bytes;
    if (!ai_read(cx, file, bytes)) return 1;
    Ai_Text loaded = ai_load_text(bytes);
    // Match offsets count bytes of this UTF-8 text, which for a UTF-16 file differ from offsets in
    // the file.
    const std::string& text = loaded.text;
    std::string old_text = std::move(old_side.text), new_text = std::move(new_side.text);
    Found found = find_count(text, old_text);
    // A second try for old text typed with bare line feeds against a file with CRLF ends. It runs
    // only when the exact text is absent, and the new text is converted as well, so the inserted
    // lines end like their neighbours.
    if (found.count == 0 && text.find('\r') != std::string::npos &&
        old_text.find('\n') != std::string::npos && old_text.find('\r') == std::string::npos) {
        std::string old_crlf = to_crlf(old_text);
        Found again = find_count(text, old_crlf);
        if (again.count > 0) {
            found = again;
            old_text = std::move(old_crlf);
            new_text = to_crlf(new_text);
        }
    }
    if (found.count == 0) {
        fail(cx, "Text not found in %s; check spaces and line breaks.", file.c_str());
        return 1;
    }
    if (found.count > 1) {
        fail(cx, "Text found %lld times in %s; it must occur once.",
             static_cast<long long>(found.count), file.c_str());
        return 1;
    }
    int64_t line = 1;
    for (int64_t i = 0; i < found.first; ++i) line += text[size_t(i)] == '\n';
    int64_t old_lines = text_lines(old_text), new_lines = text_lines(new_text);
    bool changed = false;
    if (!dry) {
        std::string content;
        // The subtraction cannot wrap, since old_text was found within text.
        content.reserve(text.size() - old_text.size() + new_text.size());
        content.append(text, 0, size_t(found.first));
        content += new_text;
        content.append(text, size_t(found.first) + old_text.size());
        if (Error e = ai_write_file(cx, file, ai_store_text(loaded, content))) {
            std::string q(quotef(cx, file));
            std::string t(err_text(e));
            fail(cx, "cannot write %s: %s", q.c_str(), t.c_str());
            return 1;
        }
        changed = true;
    }
    std::string b;
    char num[160];
    if (p.json) {
        b += "{\"file\":";
        base::json_quote(b, file, Ai_Json);
        b += ",\"changed\":";
        jbool(b, changed);
        std::snprintf(num, sizeof num, ",\"line\":%lld,\"old_lines\":%lld,\"new_lines\":%lld",
                      static_cast<long long>(line), static_cast<long long>(old_lines),
                      static_cast<long long>(new_lines));
        b += num;
        b += ",\"dry_run\":";
        jbool(b, dry);
        b += "}\n";
    } else {
        b += dry ? "would edit " : "edited ";
        b += file;
        std::snprintf(num, sizeof num, ": line %lld, %lld %s replaced by %lld\n",
                      static_cast<long long>(line), static_cast<long long>(old_lines),
                      old_lines == 1 ? "line" : "lines", static_cast<long long>(new_lines));
        b += num;
    }
    out_bytes(cx, b);
    return 0;
}

} // namespace kt
