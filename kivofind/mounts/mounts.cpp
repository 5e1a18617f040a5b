// The mount-table reader. See mounts.h.
#include "kivofind/mounts/mounts.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/number.h"

namespace mounts {

namespace {

// The table is a few kilobytes; a table past this is cut here rather than read without end.
constexpr size_t Max_Table = size_t(64) << 20;

bool octal(char c) { return c >= '0' && c <= '7'; }

// Splits on runs of blanks, so no field is ever empty. The views point into the caller's text and
// must not outlive it.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> f;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') j++;
        // Trailing blanks leave j == i at the end of the line, which adds nothing.
        if (j > i) f.push_back(line.substr(i, j - i));
        i = j;
    }
    return f;
}

} // namespace

std::string unescape(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); i++) {
        // All three digits must lie inside the text, so a cut-off escape such as "a\04" is copied
        // as it stands.
        if (t[i] == '\\' && i + 3 < t.size() && octal(t[i + 1]) && octal(t[i + 2]) &&
            octal(t[i + 3])) {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space.
            int v = (t[i + 1] - '0') * 64 + (t[i + 2] - '0') * 8 + (t[i + 3] - '0');
            if (v <= 0377) {
                out.push_back(char(v));
                i += 3;
                continue;
            }
        }
        out.push_back(t[i]);
    }
    return out;
}

std::vector<Mount_Info> parse(std::string_view text) {
    std::vector<Mount_Info> list;
    while (!text.empty()) {
        // A last line without a newline is still parsed: substr takes npos as "to the end", and
        // text then becomes empty, ending the loop.
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        std::vector<std::string_view> f = fields(line);
        // Six leading fields, the "-" and three fields after it make ten, the least a usable line
        // can have.
        if (f.size() < 10) continue;
        // Optional fields vary in number, so the separator is searched for, starting past the six
        // fixed fields. An earlier "-" counts as ordinary data.
        size_t sep = 6;
        while (sep < f.size() && f[sep] != "-") sep++;
        // The bounds test comes first because the unsigned subtraction would wrap if no separator
        // was found.
        if (sep >= f.size() || f.size() - sep - 1 < 3) continue;
        Mount_Info m;
        if (!base::parse_decimal(f[0], &m.id) || !base::parse_decimal(f[1], &m.parent)) continue;
        size_t colon = f[2].find(':');
        if (colon == std::string_view::npos || f[2].find(':', colon + 1) != std::string_view::npos)
            continue;
        // An unreadable device part becomes 0 and the record stays, unlike a bad id or parent,
        // which drops the line.
        if (!base::parse_decimal(f[2].substr(0, colon), &m.major)) m.major = 0;
        if (!base::parse_decimal(f[2].substr(colon + 1), &m.minor)) m.minor = 0;
        m.root = unescape(f[3]);
        m.mount_point = unescape(f[4]);
        m.options = std::string(f[5]);
        m.fstype = std::string(f[sep + 1]);
        m.source = unescape(f[sep + 2]);
        m.super_options = std::string(f[sep + 3]);
        std::string_view opts = f[sep + 3];
        while (!opts.empty()) {
            size_t comma = opts.find(',');
            std::string_view item = opts.substr(0, comma);
            opts = comma == std::string_view::npos ? std::string_view() : opts.substr(comma + 1);
            int64_t v = 0;
            // The prefix is nine characters long, so a longer item has a value to parse. One that
            // does not parse, such as "subvolid=x", keeps the number found before it.
            if (item.size() > 9 && item.starts_with("subvolid=") &&
                base::parse_decimal(item.substr(9), &v))
                m.subvolid = v;
        }
        list.push_back(std::move(m));
    }
    return list;
}

std::vector<Mount_Info> read_self() {
    int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // An error midway throws away what was read, so callers do not get a partial table as if
        // it were whole.
        if (n < 0) {
            close(fd);
            return {};
        }
        // Tested before appending, so text can pass Max_Table by less than one buffer. The chunk
        // just read is dropped when the limit is already reached.
        if (n == 0 || text.size() >= Max_Table) break;
        text.append(buf, size_t(n));
    }
    close(fd);
    return parse(text);
}

} // namespace mounts
