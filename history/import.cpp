// The one-time import of the shell's history file into the log.
// Covered by history/test/store_test.cpp.
#include "history/import.h"

#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/clock.h"
#include "base/file.h"
#include "history/file_posix.h"
#include "history/secrets.h"

namespace history {

namespace {

// Replaces what the file held. O_NOFOLLOW makes the open fail when the path itself is a symbolic
// link, and a failed open is passed over silently.
void write_marker(const std::string& path, std::string_view text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    write_once(fd, text);
    close(fd);
}

// Random run ids, drawn from the system 512 at a time.
struct Id_Pool {
    uint64_t ids[512];
    size_t left = 0;
    uint64_t next() {
        if (left == 0) {
            // Anything but the full 4096 bytes falls back to the clock; adding the position keeps
            // neighbouring ids apart even when the clock has not moved between them.
            if (getrandom(ids, sizeof ids, 0) != ssize_t(sizeof ids))
                for (uint64_t& v : ids)
                    v = uint64_t(base::monotonic_ns()) * 0x9E3779B97F4A7C15ull + uint64_t(&v - ids);
            left = std::size(ids);
        }
        // Ids are handed out from the end of the array. The lowest bit is set because 0 means "no
        // id" to the callers.
        return ids[--left] | 1;
    }
};

} // namespace

std::string unescape_line(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        // The escaped byte is consumed together with its backslash, so two backslashes followed by
        // n give one backslash and an n, not a line break.
        char next = line[++i];
        out += next == 'n' ? '\n' : next;
    }
    return out;
}

size_t history_import(History& h, std::vector<Run_Record>& runs, const Patterns& patterns,
                      bool screened) {
    Id_Pool pool;
    size_t imported = 0;
    std::vector<Run_Record> batch;
    size_t batch_bytes = 0;
    bool failed = false;
    // The first failed write latches: later flushes do nothing and the loop below stops, so
    // imported counts just the runs of batches that were written.
    auto flush = [&] {
        if (batch.empty() || failed) return;
        failed = !write_record(h, Record_Kind::Batch, {}, 0, batch);
        if (!failed) imported += batch.size();
        batch.clear();
        batch_bytes = 0;
    };
    for (Run_Record& r : runs) {
        if (failed) break;
        if (!screened && (r.command.empty() || r.command.size() > import_command_max ||
                          looks_secret(r.command, patterns)))
            continue;
        // r refers to the caller's element, so the caller's vector holds the new id as well.
        if (r.id == 0) r.id = pool.next();
        batch.push_back(r);
        // The flat 64 bytes per run bound the batch even when commands are tiny: a 2-byte command
        // without folder, repository or branch counts 66, so 3972 of them reach the limit.
        batch_bytes +=
            64 + r.command.size() + r.folder.size() + r.repository.size() + r.branch.size();
        if (batch_bytes >= import_batch_bytes) flush();
    }
    // Writes the last batch, which is usually below the size limit.
    flush();
    return imported;
}

size_t import_kivosh(History& h, const std::string& data_dir) {
    int64_t fallback = base::wall_ns();
    std::string marker = data_dir + "/kivosh_history.imported";
    std::string file = data_dir + "/kivosh_history";
    struct stat st;
    // The presence of the marker is what counts; its content is not read.
    if (data_dir.empty() || stat(marker.c_str(), &st) == 0) return 0;
    auto text = base::read_file(file, size_t(1) << 30);
    if (!text) {
        // A missing file is imported as nothing; one that could not be read is tried again.
        if (text.error().code == ENOENT) write_marker(marker, "");
        return 0;
    }
    std::vector<std::string> commands;
    std::string_view all = text.value();
    for (size_t at = 0; at < all.size();) {
        size_t nl = all.find('\n', at);
        if (nl == std::string_view::npos) nl = all.size();
        std::string_view line = all.substr(at, nl - at);
        at = nl + 1;
        // Lines ending in CR LF lose the CR too, so it does not become part of the command.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        commands.push_back(line.find('\\') == std::string_view::npos ? std::string(line)
                                                                     : unescape_line(line));
    }
    // The file carries no times of its own here, so its modification time stands for the end of
    // the history, or the time of this call when stat fails.
    int64_t base_ns = stat(file.c_str(), &st) == 0
                          ? int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec
                          : fallback;
    const size_t n = commands.size();
    std::vector<Run_Record> runs(n);
    for (size_t i = 0; i < n; i++) {
        runs[i].command = commands[i];
        runs[i].status = 0;
        // Commands get made-up starts one second apart that keep the file's order: with three of
        // them they lie 3, 2 and 1 seconds before base_ns.
        runs[i].start = base_ns - int64_t(n - i) * 1000000000;
    }
    // Before the worker takes the user's patterns: the built-in tests alone.
    size_t imported = history_import(h, runs, {});
    write_marker(marker, "1\n");
    return imported;
}

} // namespace history
