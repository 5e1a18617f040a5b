// The consent gate between a program's change of a sensitive setting and the store, and the
// change log "settings.log" with one line per stored change.
// Entry points: gate, free_pending, log_change, log_append, log_time_now.
// Covered by settings/test/change_test.cpp (gate, log lines) and log_test.cpp (appending).
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/file.h"
#include "settings/settings.h"

namespace settings {

static std::string yours_to_allow(std::string_view key) {
    return std::string(key) + " is yours to allow: it is left as it was";
}

Gate_Answer gate(Registry& r, const Setting& s, Origin origin, Change_Op op, std::string_view text,
                 const Text_List& items) {
    const std::string shown = text.empty() ? std::string("the default") : std::string(text);
    const Setting_Desc snapshot = s; // the hooks see the setting but cannot change it
    if (r.ask) {
        switch (r.ask(r, snapshot, shown)) {
        case Confirm::Yes: return Gate_Answer{Change_Status::Ok, {}};
        case Confirm::No: return Gate_Answer{Change_Status::Refused, yours_to_allow(s.key)};
        case Confirm::Pending: {
            // One held change per key: a newer request replaces the older one.
            for (size_t i = 0; i < r.pending.size(); ++i) {
                if (r.pending[i].key == s.key) {
                    free_pending(r.pending[i]);
                    r.pending.erase(r.pending.begin() + (ptrdiff_t)i);
                    break;
                }
            }
            r.pending.push_back(
                Pending_Change{std::string(s.key), op, std::string(text), items, origin});
            return Gate_Answer{Change_Status::Pending, "asked the person"};
        }
        }
        return Gate_Answer{Change_Status::Refused, {}};
    }
    if (r.allow) {
        if (r.allow(r, snapshot, shown)) return Gate_Answer{Change_Status::Ok, {}};
        return Gate_Answer{Change_Status::Refused, yours_to_allow(s.key)};
    }
    return Gate_Answer{Change_Status::Refused, yours_to_allow(s.key)};
}

void free_pending(Pending_Change& p) {
    std::string().swap(p.key);
    std::string().swap(p.text);
    Text_List().swap(p.items);
}

std::string log_time_now(Log_Time form) {
    time_t t = time_t(base::wall_ns() / base::ns_per_s);
    struct tm tm;
    if (!gmtime_r(&t, &tm)) return {};
    long year = (long)tm.tm_year + 1900;
    if (year < 0 || year > 9999) return {};
    char buf[32];
    const bool plain = form == Log_Time::Plain;
    std::snprintf(buf, sizeof buf, "%04ld-%02d-%02d%c%02d:%02d:%02d%s", year, tm.tm_mon + 1,
                  tm.tm_mday, plain ? ' ' : 'T', tm.tm_hour, tm.tm_min, tm.tm_sec,
                  plain ? "" : "Z");
    return buf;
}

// A stored value as one line of the log: list items (stored one a line) joined with ", ",
// each as log_text gives it, so no value can break the line or forge another.
static std::string one_line(std::string_view t) {
    std::string out;
    for (;;) {
        size_t nl = t.find('\n');
        out += log_text(t.substr(0, nl));
        if (nl == std::string_view::npos) return out;
        out += ", ";
        t.remove_prefix(nl + 1);
    }
}

void log_change(Registry& r, std::string_view key, std::string_view old_text, Origin origin,
                std::string_view new_text) {
    if (r.log_path.empty()) return;
    std::string line = log_time_now();
    line += ' ';
    line += key;
    line += ": ";
    line += one_line(old_text);
    line += " -> ";
    line += one_line(new_text);
    line += " (by ";
    line += origin_name(origin);
    line += ")\n";
    (void)log_append(r.log_path, line); // a log that cannot be written leaves the change standing
}

bool log_append(const std::string& path, std::string_view line) {
    // One write of the whole line in append mode: lines of writers in other processes (the
    // terminal and a config command) never interleave.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0777);
    if (fd < 0) return false;
    bool ok = base::write_all(fd, line).has_value();
    return ::close(fd) == 0 && ok;
}

} // namespace settings
