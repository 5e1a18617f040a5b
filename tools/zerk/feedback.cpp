// Reports to the maker: `zerk report bug|idea TEXT` and `zerk report crash`, sent to the feedback
// endpoint after a ticket and a proof of work, and the one-line note about a crash report before
// a script runs. Entry points in feedback.h; covered by tools/zerk/test/feedback_test.cpp.
#include "tools/zerk/feedback.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/file.h"
#include "crash/build.h"
#include "crash/report.h"
#include "tools/zerk/core/bus.h"
#include "tools/zerk/core/digest.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/http.h"
#include "tools/zerk/core/json.h"

namespace zerk {

namespace {

constexpr const char* k_version = "1.0.2";
constexpr const char* k_maker_endpoint = "https://kivoterm.dev/api/v1/feedback";
// The proof of work counts this far at most (2^28 tries).
constexpr uint64_t k_most_tries = 268435456;
// A crash report is a few kilobytes; nothing this large is one.
constexpr size_t k_max_report = 1 << 20;

bool test_mode() {
    const char* t = std::getenv("ZERK_TEST");
    return t && *t;
}

void write_text(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)base::write_all(fd, text);
    close(fd);
}

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && std::strchr(" \t\r\n\v\f", s.front())) s.remove_prefix(1);
    while (!s.empty() && std::strchr(" \t\r\n\v\f", s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Waits the whole time, going on after a signal cut it short.
void wait_seconds(int s) {
    timespec left{s, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

// The ticket and its bits from the endpoint's ticket address; false unless the answer is a JSON
// object with a ticket that is not empty and bits from 1 to 30.
bool get_ticket(const std::string& endpoint, std::string* ticket, int* bits) {
    zerk_core::Http_Answer a = zerk_core::http_request("GET", endpoint + "/ticket", "", 20000, "");
    if (a.status != 200) return false;
    zerk_core::Vm vm;
    if (!zerk_core::vm_init(&vm)) return false;
    zerk_core::Json_Reader r{&vm, a.body};
    zerk_core::Value v;
    bool ok = false;
    if (zerk_core::json_parse(r, &v) && zerk_core::is_map(v)) {
        zerk_core::Map_Obj* m = zerk_core::as_map(v);
        zerk_core::Map_Entry* t = zerk_core::map_find_text(m, zerk_core::text_new(&vm, "ticket"));
        zerk_core::Map_Entry* b = zerk_core::map_find_text(m, zerk_core::text_new(&vm, "bits"));
        if (t && zerk_core::is_text(t->val) && zerk_core::as_text(t->val)->len > 0 && b &&
            zerk_core::is_int(b->val) && zerk_core::int_of(b->val) >= 1 &&
            zerk_core::int_of(b->val) <= 30) {
            ticket->assign(zerk_core::text_view(t->val));
            *bits = static_cast<int>(zerk_core::int_of(b->val));
            ok = true;
        }
    }
    zerk_core::vm_free(&vm);
    return ok;
}

// The ticket, its proof of work and the upload; true when the endpoint took it (200 or 204).
// body_of makes the body from the ticket and the nonce.
bool upload(const std::string& endpoint, bool wait,
            std::string (*body_of)(const void*, const std::string&, const std::string&),
            const void* what) {
    std::string ticket;
    int bits = 0;
    if (!get_ticket(endpoint, &ticket, &bits)) return false;
    if (wait) wait_seconds(5);
    std::string nonce = proof_of_work(ticket, bits);
    if (nonce.empty()) return false;
    zerk_core::Http_Answer a =
        zerk_core::http_request("POST", endpoint, body_of(what, ticket, nonce), 30000, "");
    return a.status == 200 || a.status == 204;
}

struct Feedback {
    std::string kind, text, email;
};

std::string feedback_body(const void* what, const std::string& ticket, const std::string& nonce) {
    const Feedback* f = static_cast<const Feedback*>(what);
    using zerk_core::json_str;
    return "{\"kind\":" + json_str(f->kind) + ",\"message\":" + json_str("Zerk: " + f->text) +
           ",\"email\":" + json_str(f->email) +
           ",\"version\":" + json_str(std::string("Zerk ") + k_version + " Linux") +
           ",\"ticket\":" + json_str(ticket) + ",\"nonce\":" + json_str(nonce) + ",\"x_ref\":\"\"}";
}

std::string crash_body(const void* what, const std::string& ticket, const std::string& nonce) {
    using zerk_core::json_str;
    return "{\"kind\":\"crash\",\"version\":" + json_str(k_version) +
           ",\"ticket\":" + json_str(ticket) + ",\"nonce\":" + json_str(nonce) +
           ",\"x_ref\":\"\",\"report\":" + *static_cast<const std::string*>(what) + "}";
}

void report_usage() {
    std::fputs("usage: zerk report bug TEXT [--email ADDRESS]   something that is wrong\n"
               "       zerk report idea TEXT [--email ADDRESS]  something Zerk should do\n"
               "       zerk report crash [--yes]                the last crash's report: shown, "
               "then sent if you say yes\n",
               stderr);
}

int crash_report(bool yes) {
    std::string folder = crash_dir();
    if (is_folder(folder)) build_reports(folder);
    std::string b = newest_report(folder, false);
    if (b.empty()) {
        std::printf("zerk: there is no crash report to send\n");
        return 0;
    }
    auto json = base::read_file(b + ".json", k_max_report);
    if (!json) {
        std::fprintf(stderr, "zerk: the crash report can't be read\n");
        return 1;
    }
    auto txt = base::read_file(b + ".txt", k_max_report);
    std::printf("%s\n", txt ? txt->c_str() : json->c_str());
    if (!yes) {
        if (!isatty(0)) {
            std::fflush(stdout);
            std::fprintf(stderr, "zerk: this is what would be sent. Nothing has been sent. `zerk "
                                 "report crash --yes` sends it.\n");
            return 0;
        }
        std::printf("Send this report to Dun Marrow? [y/N] ");
        std::fflush(stdout);
        char answer[16];
        ssize_t got;
        do got = read(0, answer, sizeof answer);
        while (got < 0 && errno == EINTR);
        std::string a = trimmed(std::string_view(answer, got > 0 ? static_cast<size_t>(got) : 0));
        for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (a != "y" && a != "yes") {
            std::printf("Not sent; it stays on this computer.\n");
            return 0;
        }
    }
    std::fflush(stdout);
    if (!upload(feedback_url(), true, crash_body, &*json)) {
        std::fprintf(stderr, "zerk: the report could not be sent just now (perhaps no internet "
                             "connection); try again later\n");
        return 1;
    }
    write_text(b + ".sent", "sent\n");
    std::printf("Sent. Thank you. It helps us fix this.\n");
    return 0;
}

} // namespace

std::string crash_dir() {
    const char* set = std::getenv("ZERK_CRASH_DIR");
    if (test_mode() && set && *set) return set;
    return crashreport::default_dir("Zerk");
}

std::string feedback_url() {
    const char* set = std::getenv("ZERK_FEEDBACK_API");
    if (test_mode() && set && std::strlen(set) > 16 &&
        std::strncmp(set, "http://127.0.0.1", 16) == 0 && (set[16] == ':' || set[16] == '/'))
        return set;
    return k_maker_endpoint;
}

std::string proof_of_work(const std::string& ticket, int bits) {
    for (uint64_t n = 0; n < k_most_tries; ++n) {
        char hex[2 * zerk_core::k_sha256_bytes];
        zerk_core::sha256_hex(ticket + ":" + std::to_string(n), hex);
        // Zero bits at the front, four a hex digit.
        int zeros = 0;
        for (char h : hex) {
            int v = h <= '9' ? h - '0' : h - 'a' + 10;
            if (v == 0) {
                zeros += 4;
                continue;
            }
            zeros += __builtin_clz(static_cast<unsigned>(v)) - 28;
            break;
        }
        if (zeros >= bits) return std::to_string(n);
    }
    return "";
}

void build_reports(const std::string& folder) {
    // Scrubbed, with a signature, as the terminal's reports are.
    crashreport::finalize(folder);
}

std::string newest_report(const std::string& folder, bool skip_asked) {
    DIR* d = opendir(folder.c_str());
    if (!d) return "";
    std::string best;
    int64_t best_time = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() <= 5 || !name.starts_with("crash-") || !name.ends_with(".json")) continue;
        std::string b = folder + "/" + name.substr(0, name.size() - 5);
        struct stat st;
        if (stat((b + ".sent").c_str(), &st) == 0) continue;
        if (skip_asked && stat((b + ".asked").c_str(), &st) == 0) continue;
        if (stat((b + ".json").c_str(), &st) != 0) continue;
        int64_t t = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (best.empty() || t > best_time) {
            best = b;
            best_time = t;
        }
    }
    closedir(d);
    return best;
}

void crash_note() {
    std::string folder = crash_dir();
    if (test_mode() || !isatty(2) || !is_folder(folder)) return;
    build_reports(folder);
    std::string b = newest_report(folder, true);
    if (b.empty()) return;
    write_text(b + ".asked", "noted\n");
    std::fprintf(stderr, "zerk: Zerk itself stopped unexpectedly during an earlier run. `zerk "
                         "report crash` shows what happened. Nothing is sent unless you say so.\n");
}

int report_main(const std::vector<std::string>& words) {
    if (words.empty() || (words[0] != "bug" && words[0] != "idea" && words[0] != "crash")) {
        report_usage();
        return 2;
    }
    if (words[0] == "crash") return crash_report(words.size() > 1 && words[1] == "--yes");
    Feedback f{words[0], "", ""};
    std::string text;
    bool first = true;
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--email" && i + 1 < words.size()) {
            f.email = trimmed(words[++i]);
            continue;
        }
        if (!first) text += ' ';
        text += words[i];
        first = false;
    }
    f.text = trimmed(text);
    if (f.text.empty()) {
        report_usage();
        return 2;
    }
    if (!upload(feedback_url(), !test_mode(), feedback_body, &f)) {
        std::fprintf(stderr, "zerk: it could not be sent just now (perhaps no internet "
                             "connection); try again later\n");
        return 1;
    }
    std::printf("Sent. Thank you.\n");
    return 0;
}

} // namespace zerk
