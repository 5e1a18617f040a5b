// kfindex: a small command-line program over the content index, for tests and benchmarks.
//   kfindex DIR add NAME [TIME]        the text from standard input, then commit
//   kfindex DIR add-lines              one document per input line "NAME<TAB>TEXT", one commit
//   kfindex DIR add-files FILE...      each file's text under its path, one commit
//   kfindex DIR delete NAME...         then commit
//   kfindex DIR commit | merge | stat
//   kfindex DIR search QUERY [LIMIT] [--snippets] [--now SECONDS]
//   kfindex DIR queries [LIMIT]        one query per input line: "total N", up to LIMIT hits
//                                      (0 by default), then an empty line
//   kfindex DIR churn SEED LOG         adds, deletes, commits and merges until killed; after
//                                      each commit the names now committed go to LOG
// Exit status 0 on success, 1 on failure (with a message), 2 on a usage error.
// Covered by kivofind/content/test/index_cli_test.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "kivofind/content/index.h"
#include "kivofind/content/lang.h"
#include "kivofind/content/qexec.h"
#include "kivofind/content/snippet.h"

using namespace content;

namespace {

int fail(const std::string& msg) {
    std::fprintf(stderr, "kfindex: %s\n", msg.c_str());
    return 1;
}

int usage() {
    std::fprintf(stderr, "usage: kfindex DIR add NAME [TIME] | add-lines | add-files FILE... | "
                         "delete NAME... | commit | merge | stat | search QUERY [LIMIT] "
                         "[--snippets] [--now SECONDS] | queries [LIMIT] | churn SEED LOG\n");
    return 2;
}

Index* writer(const std::string& dir) {
    Index* ix = index_open_writer(dir);
    if (!ix) std::fprintf(stderr, "kfindex: cannot open %s for writing\n", dir.c_str());
    return ix;
}

int finish(Index* ix, bool ok) {
    if (ok && !index_commit(*ix)) ok = false;
    const std::string err = ix->last_error;
    index_close(ix);
    if (!ok) return fail("the commit failed" + (err.empty() ? "" : ": " + err));
    return 0;
}

bool add(Index& ix, const std::string& name, const std::string& text, uint64_t time) {
    return index_add(ix, name, text, text.size(), time, 0x20, guess_lang(text));
}

int cmd_search(const std::string& dir, int argc, char** argv) {
    if (argc < 1) return usage();
    Search_Options opt;
    bool snippets = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--snippets")) snippets = true;
        else if (!std::strcmp(argv[i], "--now") && i + 1 < argc) opt.now = std::atoll(argv[++i]);
        else opt.limit = std::atoi(argv[i]);
    }
    auto opened = index_open(dir);
    Index* ix = opened.value_or(nullptr);
    if (!opened) return fail(opened.error());
    Search_Result r;
    std::string err = search(*ix, argv[0], opt, &r);
    if (!err.empty()) {
        index_close(ix);
        return fail(err);
    }
    std::printf("total %lld%s\n", (long long)r.total, r.approximate ? " approximate" : "");
    Term_Set set;
    if (snippets && r.plan) set = snippet_terms(*r.plan);
    for (const Hit& h : r.hits) {
        std::printf("%.7g\t%s\n", double(h.score), h.name.c_str());
        if (!snippets) continue;
        // The documents' texts are not stored in the index: a hit's name is the file to read.
        std::ifstream f(h.name);
        std::stringstream ss;
        ss << f.rdbuf();
        std::printf("\t%s\n", dump_snippet(make_snippet(ss.str(), set)).c_str());
    }
    search_free(r);
    index_close(ix);
    return 0;
}

int cmd_queries(const std::string& dir, int limit) {
    auto opened = index_open(dir);
    Index* ix = opened.value_or(nullptr);
    if (!opened) return fail(opened.error());
    Search_Options opt;
    opt.limit = limit > 0 ? limit : 1;
    for (std::string q; std::getline(std::cin, q);) {
        Search_Result r;
        std::string err = search(*ix, q, opt, &r);
        if (!err.empty()) std::printf("error %s\n", err.c_str());
        else std::printf("total %lld\n", (long long)r.total);
        for (size_t i = 0; limit > 0 && i < r.hits.size(); ++i)
            std::printf("%.9g\t%s\n", double(r.hits[i].score), r.hits[i].name.c_str());
        std::printf("\n");
        search_free(r);
    }
    index_close(ix);
    return 0;
}

int cmd_stat(const std::string& dir) {
    auto opened = index_open(dir);
    Index* ix = opened.value_or(nullptr);
    if (!opened) return fail(opened.error());
    int64_t docs = 0, live = 0, bytes = 0;
    for (const Segment* s : ix->segs) docs += s->docs, live += s->live_count, bytes += s->size;
    std::printf("gen %lld segments %zu documents %lld live %lld bytes %lld\n", (long long)ix->gen,
                ix->segs.size(), (long long)docs, (long long)live, (long long)bytes);
    index_close(ix);
    return 0;
}

// Random adds (some replacing older names), deletions, commits and merges for crash tests.
int cmd_churn(const std::string& dir, uint32_t seed, const std::string& log) {
    Index* ix = writer(dir);
    if (!ix) return 1;
    std::mt19937 rng(seed);
    static const char* words[] = {"alpha", "beta",  "gamma", "delta",  "disk",  "full",
                                  "error", "build", "merge", "commit", "index", "query"};
    std::vector<std::string> pending;
    for (uint64_t n = 0;; ++n) {
        const std::string name = "s" + std::to_string(seed) + "/" + std::to_string(n);
        std::string text;
        for (int k = 0; k < 5 + int(rng() % 30); ++k) text += std::string(words[rng() % 12]) + " ";
        text += "tag" + std::to_string(n);
        if (!add(*ix, name, text, n)) return fail("add failed");
        pending.push_back(name);
        if (rng() % 4 == 0) {
            if (!index_commit(*ix)) return fail("commit failed: " + ix->last_error);
            int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            std::string lines;
            for (const std::string& p : pending) lines += p + "\n";
            if (fd < 0 || write(fd, lines.data(), lines.size()) != ssize_t(lines.size()) ||
                fsync(fd) != 0)
                return fail("cannot write the log");
            close(fd);
            pending.clear();
        }
        if (rng() % 16 == 0) index_merge_once(*ix);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string dir = argv[1], cmd = argv[2];
    argc -= 3;
    argv += 3;
    if (cmd == "search") return cmd_search(dir, argc, argv);
    if (cmd == "stat") return cmd_stat(dir);
    if (cmd == "queries" && argc <= 1) return cmd_queries(dir, argc ? std::atoi(argv[0]) : 0);
    if (cmd == "churn" && argc == 2) return cmd_churn(dir, uint32_t(std::atoi(argv[0])), argv[1]);
    Index* ix = nullptr;
    if (cmd == "add" && (argc == 1 || argc == 2)) {
        std::stringstream ss;
        ss << std::cin.rdbuf();
        if (!(ix = writer(dir))) return 1;
        return finish(ix,
                      add(*ix, argv[0], ss.str(), argc == 2 ? std::strtoull(argv[1], 0, 10) : 0));
    }
    if (cmd == "add-lines" && argc == 0) {
        if (!(ix = writer(dir))) return 1;
        bool ok = true;
        for (std::string line; ok && std::getline(std::cin, line);) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            ok = add(*ix, line.substr(0, tab), line.substr(tab + 1), 0);
        }
        return finish(ix, ok);
    }
    if (cmd == "add-files") {
        if (!(ix = writer(dir))) return 1;
        bool ok = true;
        for (int i = 0; ok && i < argc; ++i) {
            std::ifstream f(argv[i], std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            ok = add(*ix, argv[i], ss.str(), 0);
        }
        return finish(ix, ok);
    }
    if (cmd == "delete") {
        if (!(ix = writer(dir))) return 1;
        {
            std::lock_guard<std::mutex> g(ix->mutex);
            for (int i = 0; i < argc; ++i) index_delete_name(*ix, argv[i]);
        }
        return finish(ix, true);
    }
    if (cmd == "commit" && argc == 0) {
        if (!(ix = writer(dir))) return 1;
        return finish(ix, true);
    }
    if (cmd == "merge" && argc == 0) {
        if (!(ix = writer(dir))) return 1;
        index_merge_once(*ix);
        return finish(ix, ix->last_error.empty());
    }
    return usage();
}
