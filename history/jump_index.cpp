// Folders from the file-search service for folder jumping: query text, the exchange through the
// service's client on a thread of its own that the asker waits for a bounded time, and the
// ranking of returned folders.
// Covered by history/test/jump_test.cpp.
#include "history/jump_index.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include "history/jump.h"
#include "kivofind/client/client.h"

namespace jump {

namespace {

// Turns typed words into one search query, sends it to the service on a detached thread and
// re-ranks the returned paths. index_ask_at allocates an Index_Request, starts index_query on it
// and sleeps on its condition variable until an answer is stored or the deadline passes. The query
// thread builds the text, talks to the service and ranks without holding the lock, taking it only
// to hand over the result. The flags done and abandoned, both guarded by that lock, decide which
// of the two threads deletes the request.
const char* const noise_names[] = {".git",          "node_modules", "__pycache__", ".cache",
                                   "appdata",       "$recycle.bin", "windows",     "programdata",
                                   "temp",          "tmp",          ".jj",         "worktrees",
                                   "site-packages", "proc",         "sys",         "snap"};

// Folds ASCII letters only ('A' 65 + 32 = 'a' 97); bytes of multi-byte characters have to match
// exactly.
bool equal_fold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// stat follows symbolic links, so a link to a folder counts as a folder; a failed stat counts as
// none.
bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string index_query_text(std::span<const std::string> words, const std::string& under) {
    std::string q = "folder:";
    for (size_t i = 0; i < words.size(); i++) {
        std::string w;
        for (char c : words[i])
            if (c != '"') w += c;
        if (w.empty()) continue;
        // The test uses the word's position in the input, not among the words kept: if the last
        // word is empty or only quotes, the query has path terms and no name term.
        q += i + 1 == words.size() ? " name:\"" : " path:\"";
        q += w;
        q += '"';
    }
    if (!under.empty()) q += " under:\"" + under + "\"";
    return q;
}

// Rank is name match, times 2 under home, divided by depth, divided by 20 for noise. With home
// "/home/u" and last word "app", "/home/u/app" gets 0.2 * 2 / 4 = 0.1, while
// "/home/u/node_modules/app" gets 0.2 * 2 / 5 / 20 = 0.004.
std::vector<std::string> index_rank(const std::vector<std::string>& names,
                                    std::span<const std::string> words, size_t want,
                                    std::string_view home) {
    struct Scored {
        // Points into the caller's names, so sorting moves no strings; valid only while that
        // vector is unchanged.
        const std::string* name;
        double rank;
    };
    home = trim(home);
    std::string_view last = words.empty() ? std::string_view() : std::string_view(words.back());
    std::vector<Scored> scored;
    for (const std::string& n : names) {
        if (!words_match(n, words)) continue;
        size_t slash = n.rfind('/');
        std::string_view base = slash == std::string::npos ? std::string_view(n)
                                                           : std::string_view(n).substr(slash + 1);
        double rank = equal_fold(base, last) ? 0.2
                      : last.empty()         ? 0.1
                      : base.size() >= last.size() && equal_fold(base.substr(0, last.size()), last)
                          ? 0.1
                          : 0.05;
        // The "/" required after the prefix keeps "/home/u2" from counting as under "/home/u"; the
        // size test makes that index valid and leaves home itself without the bonus.
        if (!home.empty() && n.size() > home.size() && trim(n.substr(0, home.size())) == home &&
            n[home.size()] == '/')
            rank *= 2;
        rank /= double(std::count(n.begin(), n.end(), '/') + 1);
        bool noise = false;
        // Checks whole path components, so "template" is not taken for "temp". The first noise
        // component ends the walk, and the penalty applies once however many there are.
        for (size_t at = 0; at <= n.size() && !noise;) {
            size_t end = n.find('/', at);
            if (end == std::string::npos) end = n.size();
            std::string_view part = std::string_view(n).substr(at, end - at);
            for (const char* z : noise_names) noise = noise || equal_fold(part, z);
            at = end + 1;
        }
        if (noise) rank /= 20;
        scored.push_back({&n, rank});
    }
    // Equal ranks put the shorter path first; equal lengths keep the service's order because the
    // sort is stable.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.name->size() < b.name->size();
    });
    std::vector<std::string> out;
    // The disk is examined only now, in rank order, and no further once want folders are found.
    for (const Scored& s : scored) {
        if (out.size() >= want) break;
        if (is_folder(*s.name)) out.push_back(*s.name);
    }
    return out;
}

namespace {

// The record the asking thread and the query thread share. Whichever side sees the other one
// finished frees it: the asker after a stored answer, the query thread after an abandonment.
struct Index_Request {
    // The inputs are copies because the query thread may still read them after the asker has given
    // up and its arguments are gone.
    std::vector<std::string> words;
    size_t want = 0;
    std::string under, socket_path, home;
    std::vector<std::string> answer;
    bool ok = false, done = false, abandoned = false;
    std::mutex lock;
    std::condition_variable wake;
};

// One conversation with the service, on a thread of its own with a small signal stack.
void index_query(Index_Request* q) {
    constexpr size_t alt_size = 65536;
    void* alt = mmap(nullptr, alt_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (alt != MAP_FAILED) {
        stack_t ss{};
        ss.ss_sp = alt;
        ss.ss_size = alt_size;
        // An alternate signal stack belongs to one thread, so it is set up here. If that fails,
        // alt is marked so the cleanup does not unmap it again, and the query goes on without it.
        if (sigaltstack(&ss, nullptr) != 0) {
            munmap(alt, alt_size);
            alt = MAP_FAILED;
        }
    }
    std::vector<std::string> answer;
    bool ok = false;
    // Without words the service is not contacted and ok stays false, which the asker sees as no
    // valid answer.
    if (!q->words.empty()) {
        std::string text = index_query_text(q->words, q->under);
        client::Service_Client c;
        std::string error;
        std::vector<std::string> paths;
        if (client::connect_once(c, error, q->socket_path)) {
            bool answered = client::query(c, text, paths);
            client::close(c);
            if (answered) {
                answer = index_rank(paths, q->words, q->want, q->home);
                // An answered query counts as valid even when no folder survives the ranking.
                ok = true;
            }
        }
    }
    {
        std::unique_lock<std::mutex> l(q->lock);
        if (!q->abandoned) {
            q->answer = std::move(answer);
            q->ok = ok;
            q->done = true;
            // Notified with the lock still held: once it is released the asker may delete the
            // request, condition variable included.
            q->wake.notify_one();
            // The request now belongs to the asker; null turns the delete below into a no-op.
            q = nullptr;
        }
    }
    delete q; // only when abandoned: the asker is gone
    if (alt != MAP_FAILED) {
        stack_t off{};
        // The kernel has to let go of the stack before its memory is unmapped.
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(alt, alt_size);
    }
}

} // namespace

bool index_ask_at(const std::string& socket_path, int wait_ms, std::span<const std::string> words,
                  size_t want, const std::string& under, std::vector<std::string>& answer,
                  const std::string& home) {
    answer.clear();
    auto* q = new Index_Request;
    q->words.assign(words.begin(), words.end());
    q->want = want;
    q->under = under;
    q->socket_path = socket_path;
    q->home = home;
    try {
        // Detached, so giving up at the deadline does not wait for a slow service.
        std::thread(index_query, q).detach();
    } catch (const std::system_error&) {
        // No thread was started, so the request has no other owner.
        delete q;
        return false;
    }
    // One fixed deadline on the steady clock: spurious wakeups do not extend the wait, and changes
    // to the system time do not affect it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    std::unique_lock<std::mutex> l(q->lock);
    while (!q->done) {
        // done is checked again after a timeout, so an answer stored at the last moment is still
        // used.
        if (q->wake.wait_until(l, deadline) == std::cv_status::timeout && !q->done) {
            q->abandoned = true;
            return false; // the query thread frees the request
        }
    }
    answer = std::move(q->answer);
    bool ok = q->ok;
    // The mutex lives inside the request, so it must be unlocked before the delete.
    l.unlock();
    delete q;
    return ok;
}

bool index_ask(std::span<const std::string> words, size_t want, const std::string& under,
               std::vector<std::string>& answer) {
    const char* home = std::getenv("HOME");
    return index_ask_at(std::string(index_socket), index_wait_ms, words, want, under, answer,
                        home ? home : "");
}

} // namespace jump
