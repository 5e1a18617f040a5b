// A helper process locking itself in before it reads its first request: resource limits, no
// inherited descriptors, fresh namespaces, no privilege gain, read-only file access beneath a
// few folders (landlock) and an allow-list of system calls (seccomp). Entry points: enter,
// media_dirs, filter_program. Covered by sandbox/test/sandbox_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include <linux/filter.h>

#include "sandbox/wire.h"

namespace sandbox {

struct Confine_Options {
    std::vector<std::string> extra_paths; // readable beneath, besides the library folders
    uint64_t address_space = 0;           // bytes; 0 sets no limit (the level is then Partial)
    bool socket_pairs = false;            // Unix-domain socketpair allowed (the media helper)
};

// The address-space ceilings of the two helpers.
inline constexpr uint64_t picture_address_space = uint64_t(4) << 30;
inline constexpr uint64_t media_address_space = uint64_t(8) << 30;

// Applies everything in order and gives the level reached; it never fails as such: a missing
// kernel feature lowers the level.
Level enter(const Confine_Options& opt);

// The media helper's extra readable folders.
std::vector<std::string> media_dirs();

// The system-call filter for a process with that id: file calls allowed only when landlock
// guards the files.
std::vector<sock_filter> filter_program(bool landlock, pid_t self, bool socket_pairs);

} // namespace sandbox
