// Message files: format, writing, adding, file jobs, scans and the bin trim (msg_file.h).
// Covered by src/app/messages/test/msg_file_test.cpp.
#include "src/app/messages/msg_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "base/base64.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "kivocloud/rest.h"
#include "src/app/platform/folders.h"

namespace app {

namespace {

constexpr int rename_tries = 20;

bool ends_json(std::string_view name) {
    return name.size() >= 5 && name.substr(name.size() - 5) == ".json";
}

int64_t mtime_ns(const struct stat& st) {
    return int64_t(st.st_mtim.tv_sec) * base::ns_per_s + st.st_mtim.tv_nsec;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The messages folder a file lies in: its folder, or the one above for a file of the bin.
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    if (dir.size() >= 4 && dir.compare(dir.size() - 4, 4, "/bin") == 0) dir.resize(dir.size() - 4);
    else if (dir == "bin") dir = ".";
    return dir;
}

std::string str_member(const base::Json& o, std::string_view name) {
    const base::Json* v = o.member(name);
    return v && v->kind == base::Json::Kind::String ? v->text : std::string();
}

} // namespace

std::string messages_folder() {
    std::string data = app_dir_parts(App_Dir_Kind::Data);
    return data.empty() ? data : data + "/messages";
}

std::string msgs_path(std::string_view folder, std::string_view sub, std::string_view id) {
    std::string p(folder);
    if (!sub.empty()) {
        p += '/';
        p += sub;
    }
    p += '/';
    p += id;
    p += ".json";
    return p;
}

bool msg_id_valid(std::string_view id) {
    if (id.empty() || id.size() > msg_id_max) return false;
    for (char c : id) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool msg_read_file(const std::string& path, Msg* out) {
    *out = Msg{};
    auto bytes = base::read_file(path, SIZE_MAX); // a note may carry a long body
    if (!bytes) return false;
    base::Json j;
    base::Json_Options o;
    o.build_depth = 1;
    if (!base::json_read(*bytes, &j, o) || j.kind != base::Json::Kind::Object) return false;
    Msg m;
    m.id = str_member(j, "id");
    if (!msg_id_valid(m.id)) return false;
    m.job = str_member(j, "job");
    m.project = str_member(j, "project");
    m.title = str_member(j, "title");
    m.from = str_member(j, "from");
    if (const base::Json* at = j.member("at"); at && at->kind == base::Json::Kind::Number)
        m.at = at->integral ? at->integer : int64_t(std::strtod(at->text.c_str(), nullptr));
    if (const base::Json* r = j.member("read"); r && r->kind == base::Json::Kind::Bool)
        m.read = r->flag;
    if (const base::Json* s = j.member("markdown_sealed");
        s && s->kind == base::Json::Kind::String) {
        std::string sealed;
        std::string plain;
        if (base::base64_decode(sealed, s->text, base::Base64_Mode::Strict) &&
            kivocloud::rest_open(folder_of(path), sealed, &plain))
            m.markdown = std::move(plain);
        // Files of earlier builds kept the body sealed; one that does not open here reads as
        // empty and the file stays as it is.
    } else {
        m.markdown = str_member(j, "markdown");
    }
    *out = std::move(m);
    return true;
}

bool msg_write(const std::string& path, std::string_view data) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = bool(base::write_all(fd, data));
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    for (int i = 0; i < rename_tries; i++) {
        if (::rename(tmp.c_str(), path.c_str()) == 0) return true;
        struct timespec ts = {0, 10 * 1000 * 1000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
    }
    ::unlink(tmp.c_str());
    return false;
}

std::string msg_text(const Msg& m) {
    std::string s = "{\n\t\"id\": ";
    base::json_quote(s, m.id);
    s += ",\n\t\"job\": ";
    base::json_quote(s, m.job);
    s += ",\n\t\"project\": ";
    base::json_quote(s, m.project);
    s += ",\n\t\"title\": ";
    base::json_quote(s, m.title);
    s += ",\n\t\"from\": ";
    base::json_quote(s, m.from);
    s += ",\n\t\"at\": ";
    s += std::to_string(m.at);
    s += ",\n\t\"read\": ";
    s += m.read ? "true" : "false";
    s += ",\n\t\"markdown\": ";
    base::json_quote(s, m.markdown);
    s += "\n}";
    return s;
}

std::string clean_field(std::string_view text, size_t max) {
    if (text.size() > max) {
        size_t cut = max;
        while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) cut--;
        text = text.substr(0, cut);
    }
    std::string s;
    s.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        if (d.cp <= 32 || d.cp == 127) s += ' ';
        else s.append(text.substr(i, d.len));
        i += d.len;
    }
    return std::string(base::utf8_trim_white_space(s));
}

Msg_Add msg_add_why(const std::string& folder, const Msg& m) {
    if (!msg_id_valid(m.id)) return Msg_Add::Failed;
    if (!make_folders(folder)) return Msg_Add::Failed;
    std::string path = msgs_path(folder, "", m.id);
    if (exists(path) || exists(msgs_path(folder, "bin", m.id))) return Msg_Add::Exists;
    Msg f;
    f.id = m.id;
    f.title = clean_field(m.title, 200);
    f.project = clean_field(m.project, 80);
    f.job = clean_field(m.job, 80);
    f.from = clean_field(m.from, 80);
    f.read = m.read;
    f.markdown = m.markdown;
    int64_t now = base::wall_ns() / base::ns_per_s;
    f.at = (m.at > now + 86400 || m.at < 946684800) ? now : m.at;
    return msg_write(path, msg_text(f)) ? Msg_Add::Written : Msg_Add::Failed;
}

void touch_now(const std::string& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

std::unique_ptr<Msg_Scan> msgs_scan(const std::string& folder, int64_t last_stamp,
                                    const std::vector<Msg_Seen>& before, bool force) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return nullptr;
    int dfd = ::dirfd(d);
    struct Entry {
        std::string name;
        bool is_dir;
        int64_t time;
    };
    std::vector<Entry> entries;
    int64_t count = 0;
    while (struct dirent* e = ::readdir(d)) {
        count++;
        if (!ends_json(e->d_name)) continue;
        struct stat st;
        bool ok = ::fstatat(dfd, e->d_name, &st, 0) == 0;
        entries.push_back({e->d_name, ok && S_ISDIR(st.st_mode), ok ? mtime_ns(st) : 0});
    }
    ::closedir(d);
    int64_t stamp = count;
    for (const Entry& e : entries) stamp = std::max(stamp, e.time) + 1;
    if (!force && stamp == last_stamp) return nullptr;
    auto scan = std::make_unique<Msg_Scan>();
    scan->stamp = stamp;
    // The list is newest first and a scan sees files in directory order: look the earlier
    // pairs up by id.
    std::unordered_map<std::string_view, int64_t> known;
    known.reserve(before.size());
    for (const Msg_Seen& s : before) known.emplace(s.id, s.file_time);
    for (const Entry& e : entries) {
        if (e.is_dir) continue;
        std::string id = e.name.substr(0, e.name.size() - 5);
        scan->seen.push_back({id, e.time});
        auto k = known.find(id);
        if (k != known.end() && k->second == e.time) continue;
        Msg m;
        if (msg_read_file(folder + "/" + e.name, &m)) {
            m.file_time = e.time;
            scan->msgs.push_back(std::move(m));
        } else {
            scan->stamp = -1;
        }
    }
    return scan;
}

// ---- file jobs ----

void msg_job_run(const Msg_Jobs::Job& j) {
    const std::string& m = j.folder;
    switch (j.kind) {
    case Msg_Job_Kind::Write:
        make_folders(m); // a folder removed meanwhile is made again, as for every write
        msg_write(msgs_path(m, "", j.id), j.text);
        break;
    case Msg_Job_Kind::Bin: {
        make_folders(m + "/bin");
        std::string to = msgs_path(m, "bin", j.id);
        if (::rename(msgs_path(m, "", j.id).c_str(), to.c_str()) == 0) touch_now(to);
        break;
    }
    case Msg_Job_Kind::Restore: {
        std::string to = msgs_path(m, "", j.id);
        if (::rename(msgs_path(m, "bin", j.id).c_str(), to.c_str()) == 0) touch_now(to);
        break;
    }
    }
}

namespace {

void jobs_worker(Msg_Jobs* jobs) {
    std::unique_lock<std::mutex> l(jobs->lock);
    for (;;) {
        jobs->wake.wait(l, [&] { return jobs->stopping || !jobs->queue.empty(); });
        if (jobs->queue.empty()) return;
        Msg_Jobs::Job j = jobs->queue.front();
        l.unlock();
        msg_job_run(j);
        if (jobs->changed) jobs->changed->store(1);
        if (jobs->wake_main) jobs->wake_main();
        l.lock();
        jobs->queue.pop_front();
        jobs->wake.notify_all();
    }
}

} // namespace

void msg_job(Msg_Jobs& jobs, Msg_Job_Kind kind, std::string folder, std::string id,
             std::string text) {
    std::lock_guard<std::mutex> l(jobs.lock);
    jobs.queue.push_back({kind, std::move(folder), std::move(id), std::move(text)});
    if (!jobs.worker.joinable()) jobs.worker = std::thread(jobs_worker, &jobs);
    jobs.wake.notify_all();
}

void msg_jobs_drain(Msg_Jobs& jobs) {
    std::unique_lock<std::mutex> l(jobs.lock);
    jobs.wake.wait(l, [&] { return jobs.queue.empty(); });
}

Msg_Jobs::~Msg_Jobs() {
    {
        std::lock_guard<std::mutex> l(lock);
        stopping = true;
        wake.notify_all();
    }
    if (worker.joinable()) worker.join();
}

void msgs_bin_trim_run(const std::string& folder, int64_t days) {
    std::string bin = folder + "/bin";
    DIR* d = ::opendir(bin.c_str());
    if (!d) return;
    int dfd = ::dirfd(d);
    int64_t cutoff = base::wall_ns() - days * 86400 * base::ns_per_s;
    std::vector<std::string> old;
    while (struct dirent* e = ::readdir(d)) {
        if (!ends_json(e->d_name)) continue;
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, 0) == 0 && mtime_ns(st) < cutoff)
            old.push_back(e->d_name);
    }
    for (const std::string& n : old) ::unlinkat(dfd, n.c_str(), 0);
    ::closedir(d);
}

} // namespace app
