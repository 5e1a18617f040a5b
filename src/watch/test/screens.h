// Test screens for the watch tests and benchmarks: a bare terminal session fed with bytes (or
// one running a program in a pseudo-terminal), read through its snapshot as the encoder reads
// a split.
#pragma once

#include <string_view>

#include "src/watch/screen.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace watch_test {

struct Term {
    term::Session* s = nullptr;
    term::Snapshot snap;
    Term(int64_t cols, int64_t rows, const char* program = nullptr) {
        term::Session_Config c;
        c.bare = program == nullptr;
        if (program) {
            c.program = program;
            c.env = {"TERM=xterm-256color", "PS1=$ "};
        }
        c.cols = cols;
        c.rows = rows;
        s = term::session_start(c).session;
    }
    ~Term() {
        term::snapshot_free(snap);
        term::session_close(s, true);
    }
    Term& feed(std::string_view bytes) {
        term::parse(*s, bytes);
        return *this;
    }
    watch::Screen screen() {
        term::session_snapshot(*s, snap);
        return watch::screen_of(snap);
    }
};

} // namespace watch_test
