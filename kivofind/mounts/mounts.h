// The mount-table reader: the kernel's per-process table "/proc/self/mountinfo" parsed into one
// record per mount, in the table's order, with the octal escapes of its fields undone. Entry
// points parse, read_self, unescape; covered by kivofind/mounts/test/mounts_test.cpp and fuzzed
// by kivofind/mounts/test/mounts_fuzz.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mounts {

struct Mount_Info {
    int64_t id = 0, parent = 0;
    int64_t major = 0, minor = 0;
    std::string root, mount_point; // unescaped
    std::string options;           // per-mount options, as written
    std::string fstype;            // as written
    std::string source;            // unescaped
    std::string super_options;     // per-superblock options, as written
    uint64_t subvolid = 0;         // from the last "subvolid=" item of super_options, else 0
};

// The records of a mount table's text; lines that do not fit the format are left out.
std::vector<Mount_Info> parse(std::string_view text);
// The calling process's mount table; empty when it cannot be read.
std::vector<Mount_Info> read_self();
// A field with the kernel's escapes (a backslash and three octal digits) turned into bytes, the
// value taken modulo 256.
std::string unescape(std::string_view field);

} // namespace mounts
