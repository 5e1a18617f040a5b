// Turning raw crash and hang records into reports: parsing, the signature, scrubbing through
// scrub_for, the JSON and text forms, and the clearing of old crash files.
// Covered by crash/test/build_test.cpp.
#include "crash/build.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"

namespace crashreport {

namespace {

constexpr size_t log_lines_kept = 200, panic_lines_looked_at = 12, json_max = 12000,
                 signature_frames = 6;
constexpr int64_t old_age_s = 2592000; // 30 days
constexpr std::string_view magic = "crashreport-raw 1\n";
constexpr std::string_view source_location_mark = ".cpp(";

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string file_name(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string field(const Raw_Record& raw, std::string_view key) {
    auto it = raw.fields.find(key);
    return it == raw.fields.end() ? std::string() : it->second;
}

std::string normal_function(std::string_view name) {
    if (size_t at = name.find("+0x"); at != std::string_view::npos && at > 0)
        name = name.substr(0, at);
    if (size_t at = name.find(" ("); at != std::string_view::npos && at > 0)
        name = name.substr(0, at);
    for (size_t at = 1; at + 2 <= name.size(); ++at)
        if (name[at] == ':' && at + 1 < name.size() && name[at + 1] >= '0' && name[at + 1] <= '9') {
            name = name.substr(0, at);
            break;
        }
    return lower(base::utf8_trim_white_space(name));
}

std::string normal_offset(std::string_view off) {
    if (off.starts_with("0x") || off.starts_with("0X")) off.remove_prefix(2);
    while (off.size() > 1 && off.front() == '0') off.remove_prefix(1);
    return lower(off);
}

std::string json_of(const Report& r, size_t log_from) {
    std::string s = "{\"schema\":" + std::to_string(r.schema);
    auto member = [&](const char* key, const std::string& v) {
        s += ",\"";
        s += key;
        s += "\":";
        base::json_quote(s, v);
    };
    member("signature", r.signature);
    member("product", r.product);
    member("version", r.version);
    member("program", r.program);
    member("platform", r.platform);
    member("os", r.os);
    member("arch", r.arch);
    member("renderer", r.renderer);
    member("time", r.time);
    member("kind", r.kind);
    member("exception", r.exception);
    member("code", r.code);
    member("detail", r.detail);
    member("message", r.message);
    s += ",\"frames\":[";
    for (size_t i = 0; i < r.frames.size(); ++i) {
        s += i ? ",{\"module\":" : "{\"module\":";
        base::json_quote(s, r.frames[i].module);
        s += ",\"offset\":";
        base::json_quote(s, r.frames[i].offset);
        s += ",\"function\":";
        base::json_quote(s, r.frames[i].function);
        s += "}";
    }
    s += "],\"log\":[";
    for (size_t i = log_from; i < r.log.size(); ++i) {
        if (i > log_from) s += ",";
        base::json_quote(s, r.log[i]);
    }
    return s + "]}";
}

// Never seen half written; without a lock file, which would clutter the crash folder.
bool write_report_file(const std::string& path, const std::string& text) {
    return bool(base::write_file_atomic(path, text, {0644, false, false}));
}

} // namespace

Raw_Record raw_parse(std::string_view text) {
    Raw_Record raw;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        const bool last = end == std::string_view::npos;
        std::string_view line = text.substr(at, (last ? text.size() : end) - at);
        const size_t next = last ? text.size() : end + 1;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == "log:") {
            raw.log = std::string(text.substr(next));
            break;
        }
        at = next;
        const size_t sep = line.find(": ");
        if (sep == std::string_view::npos) continue;
        std::string_view key = line.substr(0, sep), value = line.substr(sep + 2);
        if (key == "logcut") {
            raw.log_cut = value == "1";
        } else if (key == "frame") {
            const size_t bar = value.find('|');
            if (bar == std::string_view::npos) continue;
            std::string_view rest = value.substr(bar + 1);
            const size_t bar2 = rest.find('|');
            Frame f;
            f.module = file_name(value.substr(0, bar));
            f.offset = std::string(bar2 == std::string_view::npos ? rest : rest.substr(0, bar2));
            if (bar2 != std::string_view::npos) f.function = std::string(rest.substr(bar2 + 1));
            raw.frames.push_back(std::move(f));
        } else {
            raw.fields[std::string(key)] = std::string(value);
        }
    }
    return raw;
}

std::string signature_of(const Report& r) {
    std::string text = lower(base::utf8_trim_white_space(r.product)) + "\n";
    std::vector<const Frame*> used;
    const std::string program = lower(r.program);
    if (!program.empty())
        for (const Frame& f : r.frames)
            if (lower(f.module) == program) used.push_back(&f);
    if (used.empty())
        for (const Frame& f : r.frames) used.push_back(&f);
    if (used.size() > signature_frames) used.resize(signature_frames);
    for (const Frame* f : used) {
        if (!f->function.empty()) text += "fn:" + normal_function(f->function) + "\n";
        else text += "mod:" + lower(f->module) + "+" + normal_offset(f->offset) + "\n";
    }
    if (r.frames.empty()) text += lower(r.exception);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    for (int i = 0; i < 6; ++i) hex += base::str_printf("%02x", digest[i]);
    return hex;
}

Report build_report(const Raw_Record& raw, const Identity& id) {
    Report r;
    r.product = field(raw, "product"), r.version = field(raw, "version");
    r.program = field(raw, "program"), r.platform = field(raw, "platform");
    r.os = field(raw, "os"), r.arch = field(raw, "arch"), r.time = field(raw, "time");
    r.kind = field(raw, "kind"), r.exception = field(raw, "exception");
    r.code = field(raw, "code");
    r.renderer = scrub_for(field(raw, "renderer"), id);
    r.detail = scrub_for(field(raw, "detail"), id);
    r.message = scrub_for(field(raw, "message"), id);
    r.frames = raw.frames;
    std::string_view log = raw.log;
    if (raw.log_cut)
        if (size_t nl = log.find('\n'); nl != std::string_view::npos) log = log.substr(nl + 1);
    while (!log.empty() && (log.back() == '\r' || log.back() == '\n' || log.back() == ' '))
        log.remove_suffix(1);
    std::vector<std::string_view> lines;
    for (size_t at = 0;;) {
        size_t nl = log.find('\n', at);
        lines.push_back(log.substr(at, nl == std::string_view::npos ? log.size() - at : nl - at));
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    if (lines.size() > log_lines_kept) lines.erase(lines.begin(), lines.end() - log_lines_kept);
    for (std::string_view l : lines) {
        while (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        r.log.push_back(scrub_for(l, id));
    }
    r.signature = signature_of(r);
    r.schema = 1;
    if (r.message.empty()) {
        // The last failure line of the log, found by its source location.
        const size_t from =
            r.log.size() > panic_lines_looked_at ? r.log.size() - panic_lines_looked_at : 0;
        for (size_t i = r.log.size(); i > from; --i)
            if (r.log[i - 1].find(source_location_mark) != std::string::npos) {
                r.message = r.log[i - 1];
                break;
            }
    }
    return r;
}

std::string report_json(const Report& r) {
    size_t from = 0;
    std::string s = json_of(r, from);
    while (s.size() > json_max && from < r.log.size()) {
        from += std::max<size_t>(1, (r.log.size() - from) / 8);
        s = json_of(r, std::min(from, r.log.size()));
    }
    return s;
}

std::string report_text(const Report& r) {
    std::string s = r.kind == "watchdog" ? r.product + " " + r.version +
                                               " found a part of itself stuck (it did not crash)\n"
                                         : r.product + " " + r.version + " crashed\n";
    s += "signature: " + r.signature + "\n";
    s += "platform: " + r.platform + " (" + r.os + "), " + r.arch + "\n";
    if (!r.renderer.empty()) s += "renderer: " + r.renderer + "\n";
    s += "program: " + r.program + "\n";
    s += "time: " + r.time + "\n";
    s += "exception: " + r.exception;
    if (!r.code.empty()) s += " (" + r.code + ")";
    if (!r.detail.empty()) s += ", " + r.detail;
    s += "\n";
    if (!r.message.empty()) s += "message: " + r.message + "\n";
    s += "stack:\n";
    for (const Frame& f : r.frames) {
        if (!f.function.empty())
            s += "  " + f.module + "!" + f.function + " (" + f.module + "+" + f.offset + ")\n";
        else s += "  " + f.module + "+" + f.offset + "\n";
    }
    if (!r.log.empty()) {
        s += base::str_printf("log (last %zu lines):\n", r.log.size());
        for (const std::string& l : r.log) s += l + "\n";
    }
    return s;
}

void report_free(Report& r) { r = Report{}; }

Identity system_identity() {
    Identity id;
    for (const char* v : {"USERNAME", "USER", "LOGNAME"}) {
        const char* e = getenv(v);
        if (e && strlen(e) >= 3) {
            id.user = e;
            break;
        }
    }
    passwd* pw = getpwuid(getuid());
    if (id.user.empty() && pw && pw->pw_name) id.user = pw->pw_name;
    if (pw && pw->pw_gecos) {
        std::string gecos = pw->pw_gecos;
        gecos = gecos.substr(0, gecos.find(','));
        if (gecos.size() >= 3) id.full_name = gecos;
    }
    for (const char* v : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* e = getenv(v);
        if (e && strlen(e) >= 3) {
            id.host = e;
            break;
        }
    }
    if (id.host.empty()) {
        char name[257] = {};
        if (gethostname(name, 256) == 0 && strlen(name) >= 3) id.host = name;
    }
    if (size_t dot = id.host.find('.'); dot != std::string::npos && dot >= 3)
        id.short_host = id.host.substr(0, dot);
    return id;
}

void finalize(const std::string& folder, const std::atomic<bool>* stop) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    const Identity id = system_identity();
    for (const std::string& name : names) {
        if (stop && stop->load()) return; // the rest at a later start
        if (name.size() < 6 || !name.starts_with("crash-") || !name.ends_with(".raw")) continue;
        const std::string path = folder + "/" + name;
        auto text = base::read_file(path, 1 << 20);
        if (!text) continue;
        const std::string stem = path.substr(0, path.size() - 4);
        if (text->size() < 18 || !text->starts_with(magic)) {
            unlink(path.c_str());
            continue;
        }
        Report r = build_report(raw_parse(std::string_view(*text).substr(magic.size())), id);
        const std::string txt = report_text(r), json = report_json(r);
        if (!json.empty() && write_report_file(stem + ".json", json)) {
            write_report_file(stem + ".txt", txt);
            unlink(path.c_str());
        }
        report_free(r);
    }
    const time_t now = time(nullptr);
    for (const std::string& name : names) {
        if (!name.starts_with("crash-")) continue;
        const std::string path = folder + "/" + name;
        struct stat st = {};
        if (lstat(path.c_str(), &st) == 0 && now - st.st_mtime > old_age_s) unlink(path.c_str());
    }
}

} // namespace crashreport
