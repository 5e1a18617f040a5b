// See capture.h.
#include "tools/cmd/test/capture.h"

namespace kt_test {

kt::Io_Result Capture::write(kt::Stream& s, const char* p, size_t n) {
    auto* tag = static_cast<Tag*>(s.data);
    // The failure applies to standard output alone and logs nothing, so text a command then writes
    // to standard error is still recorded.
    if (tag->which == 'o' && tag->rec->fail_errno) return {0, kt::sys_err(tag->rec->fail_errno)};
    tag->rec->log.emplace_back(tag->which, std::string(p, n));
    return {ssize_t(n), kt::no_error};
}

Capture::Capture(std::vector<std::string> env, std::string prog) {
    kt::Stream out, err;
    out.write = write;
    out.data = &out_tag_;
    err.write = write;
    err.data = &err_tag_;
    job.env_set = true;
    job.env = std::move(env);
    kt::out_state_start(cx, kt::Stream{}, out, err, base::heap_allocator(), false, false, &job);
    // One string per thread, outliving the constructor; a later Capture on the same thread
    // overwrites it.
    static thread_local std::string name;
    name = std::move(prog);
    cx.prog = name;
}

Capture::~Capture() { kt::out_state_end(cx); }

} // namespace kt_test
