// The audit log. Covered by ctl/test/audit_test.cpp.
#include "ctl/audit.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/file.h"
#include "base/text.h"
#include "kivopdf/spawn/spawn.h"

namespace ctl {

namespace {

// Lines up to this size go out in one write.
constexpr size_t audit_buffer = 1024;

// A field as the line holds it: a request's words come from whoever holds a key, and a tab or
// line feed inside one would start a field or a line of its own (a forged entry). Control bytes
// are written as escapes, so each request stays one line of four fields; everything else (the
// quoted texts of rules with their own backslashes among them) stands as it was.
void field_put(std::string& line, std::string_view text) {
    for (char ch : text) {
        auto b = (unsigned char)ch;
        if (ch == '\t') line += "\\t";
        else if (ch == '\n') line += "\\n";
        else if (ch == '\r') line += "\\r";
        else if (b < 0x20 || b == 0x7f) line += base::str_printf("\\x%02x", b);
        else line += ch;
    }
}

} // namespace

std::string audit_time_text(int64_t wall_ns) {
    time_t secs = (time_t)(wall_ns / base::ns_per_s);
    int64_t ns = wall_ns % base::ns_per_s;
    if (ns < 0) {
        ns += base::ns_per_s;
        --secs;
    }
    struct tm tm {};
    gmtime_r(&secs, &tm);
    return base::str_printf("%04d-%02d-%02d %02d:%02d:%02d.%09lld +0000 UTC", tm.tm_year + 1900,
                            tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                            (long long)ns);
}

std::string audit_line(Audit_Form form, const Words& words) {
    if (words.empty()) return {};
    std::string out = words[0];
    if (form == Audit_Form::Text) {
        if (words.size() >= 2) {
            size_t bytes = 0;
            for (size_t i = 2; i < words.size(); ++i) bytes += words[i].size() + (i > 2 ? 1 : 0);
            out += base::str_printf(" %s (%zu bytes)", words[1].c_str(), bytes);
        }
    } else if (form == Audit_Form::Panel && words.size() >= 2 && words[1] == "type") {
        out += base::str_printf(" type (%zu bytes)", words.back().size());
    } else if (form == Audit_Form::Second_Word) {
        if (words.size() >= 2) out += " " + words[1];
    } else {
        for (size_t i = 1; i < words.size(); ++i) out += " " + words[i];
    }
    return out;
}

void audit_write(const std::string& path, std::string_view caller, std::string_view request,
                 std::string_view outcome) {
    if (path.empty()) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string line = audit_time_text(base::wall_ns());
    line.reserve(audit_buffer);
    line += '\t';
    field_put(line, caller);
    line += '\t';
    field_put(line, request);
    line += '\t';
    field_put(line, outcome);
    line += '\n';
    // One write per buffer's worth, as a buffered writer would make them.
    for (size_t at = 0; at < line.size(); at += audit_buffer) {
        std::string_view part = std::string_view(line).substr(at, audit_buffer);
        if (!base::write_all(fd, part)) break;
    }
    ::close(fd);
}

void go_audit(const std::string& path, std::string_view caller, std::string_view request) {
    struct Line {
        std::string path, caller, request;
    };
    auto* line = new Line{path, std::string(caller), std::string(request)};
    auto body = [](void* data) {
        auto* l = static_cast<Line*>(data);
        audit_write(l->path, l->caller, l->request, "fired");
        delete l;
    };
    // No thread: the line is lost, the action itself is not.
    if (!spawn::start_poly(line, body, true)) delete line;
}

} // namespace ctl
