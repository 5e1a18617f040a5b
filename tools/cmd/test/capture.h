// Unit-test fixture: a command context whose standard output and error are recorded in order,
// and a job whose environment the test chooses (so that environment lookups never touch the
// process environment).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt_test {

struct Recorder {
    std::vector<std::pair<char, std::string>> log; // ('o' or 'e', bytes) per write call
    int fail_errno = 0;                            // writes to 'o' fail with this

    std::string all(char which) const {
        std::string s;
        for (const auto& [w, b] : log)
            if (w == which) s += b;
        return s;
    }
    std::string out() const { return all('o'); }
    std::string err() const { return all('e'); }
};

class Capture {
public:
    explicit Capture(std::vector<std::string> env = {}, std::string prog = "test");
    ~Capture();

    Recorder rec;
    kt::Host_Job job;
    kt::Tool_Ctx cx;

private:
    struct Tag {
        Recorder* rec;
        char which;
    };
    Tag out_tag_{&rec, 'o'}, err_tag_{&rec, 'e'};
    static kt::Io_Result write(kt::Stream& s, const char* p, size_t n);
};

} // namespace kt_test
