// Finding the agents under the splits' programs through /proc (their own process trees where
// the system lists children, else every process), the program lookup on PATH,
// and handing long text to an agent through a private file.
// Covered by term/agent/test/agent_test.cpp.
#include "term/agent/agent.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "base/file.h"

namespace termagent {

namespace {

// An unreadable file and an empty one look the same to the callers: both give an empty string.
std::string read_small(const std::string& path) {
    return base::read_file(path, 1 << 20).value_or(std::string());
}

// tolower is undefined for negative values, and a plain char holding a byte above 127 may be
// negative, hence the cast to unsigned char.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}

// Interpreters whose process name does not tell which script they run. For these agent_of goes on
// to the command line.
bool runtime(std::string_view name) { return name == "node" || name == "bun" || name == "deno"; }

} // namespace

namespace {

// The entry of one process from its stat file; false when it is gone or unreadable.
bool proc_entry(std::string_view pid, Proc_Entry* out) {
    std::string stat = read_small("/proc/" + std::string(pid) + "/stat");
    // The name stands in parentheses and may itself hold spaces and parentheses, so it runs from
    // the first "(" to the last ")". From "42 (a) b) S 7" comes the name "a) b", and the words
    // after it are "S" and "7", the parent's id.
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    // After the name: the state, then the parent's id.
    std::vector<std::string_view> words;
    std::string_view rest = std::string_view(stat).substr(close + 1);
    for (size_t at = 0; at < rest.size() && words.size() < 2;) {
        at = rest.find_first_not_of(" \t\n", at);
        if (at == std::string_view::npos) break;
        size_t end = rest.find_first_of(" \t\n", at);
        words.push_back(rest.substr(at, end == std::string_view::npos ? end : end - at));
        // For a last word without a blank after it, end is npos, which is past the size and so
        // ends the loop.
        at = end;
    }
    if (words.size() < 2) return false;
    out->pid = std::strtoll(std::string(pid).c_str(), nullptr, 10);
    out->ppid = std::strtoll(std::string(words[1]).c_str(), nullptr, 10);
    out->name = stat.substr(open + 1, close - open - 1);
    return true;
}

// An empty string is refused too, so whatever passes gives strtoll at least one digit. This also
// keeps names such as "self" out of the walks through /proc.
bool digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Appends the children of every thread of the process (a child belongs to the thread that
// started it); false when the system has no children files.
bool children_of(int64_t pid, std::vector<int64_t>* out) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) return true; // gone meanwhile: no children
    bool known = true;
    while (dirent* e = readdir(d)) {
        if (!digits(e->d_name)) continue;
        auto text = base::read_file(tasks + "/" + e->d_name + "/children", 1 << 20);
        if (!text) {
            // A missing children file counts as a lack in the system only while the thread's own
            // folder still exists. When that is gone as well, the thread has just ended and is
            // passed over.
            if (text.error().code == ENOENT && access((tasks + "/" + e->d_name).c_str(), F_OK) == 0)
                known = false;
            continue;
        }
        for (size_t at = 0; at < text->size();) {
            size_t end = text->find(' ', at);
            if (end == std::string::npos) end = text->size();
            std::string_view word = std::string_view(*text).substr(at, end - at);
            if (digits(word)) out->push_back(std::strtoll(std::string(word).c_str(), nullptr, 10));
            at = end + 1;
        }
    }
    closedir(d);
    return known;
}

} // namespace

std::vector<Proc_Entry> proc_table() {
    std::vector<Proc_Entry> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (!digits(name)) continue;
        Proc_Entry p;
        // A process can end between the listing and the reading of its stat file; it is then left
        // out.
        if (proc_entry(name, &p)) out.push_back(std::move(p));
    }
    closedir(d);
    return out;
}

std::optional<std::vector<Proc_Entry>> proc_subtrees(std::span<const int64_t> roots) {
    std::vector<Proc_Entry> out;
    std::vector<int64_t> queue;
    std::unordered_set<int64_t> seen;
    for (int64_t r : roots)
        if (r > 0) queue.push_back(r);
    // children_of appends to the queue while it is being walked. The index stays valid when the
    // vector reallocates, which an iterator would not.
    for (size_t q = 0; q < queue.size() && out.size() < (size_t)scan_entries_max; ++q) {
        int64_t pid = queue[q];
        Proc_Entry p;
        // The id is marked as seen before its entry is read, so a root that also lies below
        // another root is listed once, and an id that cannot be read is not tried again.
        if (!seen.insert(pid).second || !proc_entry(std::to_string(pid), &p)) continue;
        out.push_back(std::move(p));
        // The partial list is dropped, so that agents_found falls back to the whole table instead
        // of taking an incomplete tree for a full one.
        if (!children_of(pid, &queue)) return std::nullopt;
    }
    // In the order /proc lists them, as the whole table has them.
    std::sort(out.begin(), out.end(),
              [](const Proc_Entry& a, const Proc_Entry& b) { return a.pid < b.pid; });
    return out;
}

std::string proc_cmdline(int64_t pid) {
    std::string s = read_small("/proc/" + std::to_string(pid) + "/cmdline");
    // The kernel ends each argument with a zero byte: "node\0cli.js\0" becomes "node cli.js". A
    // space inside an argument can no longer be told from a separator afterwards.
    std::replace(s.begin(), s.end(), '\0', ' ');
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

Agent agent_of(const Proc_Entry& e) {
    std::string cmdline = runtime(e.name) ? proc_cmdline(e.pid) : std::string();
    std::string name = lower(e.name);
    if (name.size() > 3 && name.ends_with(".exe")) name.resize(name.size() - 4);
    if (name == "codex") return Agent::Codex;
    if (name == "claude") return Agent::Claude;
    if (name == "gemini") return Agent::Gemini;
    if (name == "fakellm") return Agent::Test;
    // Only a runtime is judged by its arguments. An editor opened on "codex.md" therefore stays
    // None.
    if (!runtime(name)) return Agent::None;
    std::string c = lower(cmdline);
    // These are substring tests, and their order decides: a command line that holds both "/claude"
    // and "codex" gives Claude. "node /usr/bin/claude" matches through "/claude".
    for (const char* m : {"claude-code", "@anthropic-ai/claude", "/claude", "\\claude"})
        if (c.find(m) != std::string::npos) return Agent::Claude;
    for (const char* m : {"@openai/codex", "codex"})
        if (c.find(m) != std::string::npos) return Agent::Codex;
    for (const char* m : {"gemini-cli", "gemini"})
        if (c.find(m) != std::string::npos) return Agent::Gemini;
    return Agent::None;
}

// The result has one entry for each root, in the order of the roots. A root that is not positive
// or has no agent keeps the default entry with pid 0, so callers can pair the two by index.
std::vector<Agent_Found> agents_found(std::span<const int64_t> roots,
                                      const std::vector<Proc_Entry>& table) {
    std::vector<Agent_Found> out;
    for (int64_t root : roots) {
        Agent_Found f;
        if (root > 0) {
            const Proc_Entry* hit = nullptr;
            // The root is tested before the search below it, so an agent that is itself the
            // split's program wins over one it started.
            for (const Proc_Entry& e : table)
                if (e.pid == root && agent_of(e) != Agent::None) hit = &e;
            // Breadth first from the root: the nearest agent below it.
            std::vector<int64_t> queue = {root};
            // Counts the entries looked at over all passes, since the table is scanned again for
            // each queued process. With 400 entries, 163 queued processes are searched in full
            // before the limit of 65536 falls within the next pass.
            int64_t examined = 0;
            for (size_t q = 0; !hit && q < queue.size() && examined < scan_entries_max; ++q) {
                for (const Proc_Entry& e : table) {
                    if (++examined > scan_entries_max) break;
                    // The second test keeps a process named as its own parent from being queued
                    // again and again.
                    if (e.ppid != queue[q] || e.pid == queue[q]) continue;
                    if (agent_of(e) != Agent::None) {
                        // Among several agents under the same parent, the one that comes first in
                        // the table is taken.
                        hit = &e;
                        break;
                    }
                    queue.push_back(e.pid);
                }
            }
            if (hit) {
                f.agent = agent_of(*hit);
                f.pid = hit->pid;
                f.cmdline = proc_cmdline(hit->pid);
            }
        }
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<Agent_Found> agents_found(std::span<const int64_t> roots) {
    // The splits' own process trees, far fewer than the system's processes, where the system
    // tells each process's children.
    if (auto table = proc_subtrees(roots)) return agents_found(roots, *table);
    return agents_found(roots, proc_table());
}

std::string program_find(std::string_view name) {
    if (name.empty()) return {};
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    // The "<=" gives the element after the last colon its turn; for the last element, at is set to
    // size + 1, which ends the loop.
    for (size_t at = 0; at <= rest.size();) {
        size_t colon = rest.find(':', at);
        std::string_view element =
            rest.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
        at = colon == std::string_view::npos ? rest.size() + 1 : colon + 1;
        // By convention an empty element means the current folder. It is skipped here, and an
        // unset PATH, read as one empty element, finds nothing.
        if (element.empty()) continue;
        std::string candidate = std::string(element) + "/" + std::string(name);
        struct stat st {};
        // stat follows symbolic links, so a link to a file counts. Execute permission is not
        // looked at.
        if (stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
    }
    return {};
}

std::string private_temp_file(std::string_view prefix, std::string_view bytes) {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    uint8_t random[8];
    if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random) return {};
    char hex[17];
    // Each call writes two digits and a zero byte that the next call overwrites: 16 digits and the
    // last zero fill the 17 bytes.
    for (int i = 0; i < 8; i++) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    std::string path = std::string(dir) + "/" + std::string(prefix) + "-" + hex + ".txt";
    // O_EXCL makes the call fail when the name already exists, even as a link. The mode is given
    // at creation, so the file is at no moment open to other users.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    bool ok = (bool)base::write_all(fd, bytes);
    // Some file systems report a failed write only at close, so its result counts as well.
    if (close(fd) != 0) ok = false;
    return ok ? path : std::string();
}

Feed feed_prepare(std::string_view text, std::string_view lead) {
    Feed f;
    // The lead is typed in both cases and does not count towards the limit: 16384 bytes of text go
    // inline, 16385 go through the file, whatever the lead's length.
    std::string head = lead.empty() ? std::string() : std::string(lead) + "\n\n";
    if (text.size() <= feed_inline_max) {
        f.typed = head + std::string(text);
        f.place = "inline";
        return f;
    }
    std::string path = private_temp_file("kivoterm-feed", text);
    // On failure typed and place both stay empty, and error alone tells what happened.
    if (path.empty()) {
        f.error = "could not write the temporary file";
        return f;
    }
    f.typed = head + "Read the file " + path + ".";
    f.place = path;
    return f;
}

} // namespace termagent
