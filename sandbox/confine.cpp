// Locking a helper in: limits, descriptors, namespaces, no_new_privs, landlock and the seccomp
// filter, in that order, each missing feature lowering the level reached.
// Covered by sandbox/test/sandbox_test.cpp (a helper probing calls with landlock on and refused).
#include "sandbox/confine.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sandbox {

namespace {

// Linux x86-64 system-call numbers and the kernel's landlock interface, as the kernel defines
// them (older C library headers lack the newer ones).
constexpr uint32_t kArch_X86_64 = 0xC000003E;
// Calls made through the x32 interface report the same architecture value as ordinary 64-bit ones;
// only this bit in the call number tells them apart.
constexpr uint32_t kX32_Bit = 0x40000000;
constexpr long kLandlock_Create_Ruleset = 444, kLandlock_Add_Rule = 445,
               kLandlock_Restrict_Self = 446;
constexpr uint32_t kLandlock_Create_Ruleset_Version = 1;
constexpr int kLandlock_Rule_Path_Beneath = 1;
constexpr uint64_t kFs_Execute = 1 << 0, kFs_Read_File = 1 << 2, kFs_Read_Dir = 1 << 3;
constexpr uint64_t kFs_Abi1 = (1 << 13) - 1; // the thirteen rights of the first version
constexpr uint64_t kFs_Refer = 1 << 13, kFs_Truncate = 1 << 14, kFs_Ioctl_Dev = 1 << 15;
constexpr uint64_t kNet_Bind_Tcp = 1, kNet_Connect_Tcp = 2;
constexpr uint64_t kScope_Abstract_Unix = 1, kScope_Signal = 2;

// The kernel's structure grew by one field at a time, so the size passed along with it says how
// many of these fields count.
struct Ruleset_Attr {
    uint64_t handled_fs;
    uint64_t handled_net;
    uint64_t scoped;
};
// Packed to 12 bytes as the kernel declares it; natural alignment would pad it to 16.
struct __attribute__((packed)) Path_Beneath_Attr {
    uint64_t allowed;
    int32_t parent_fd;
};

// The filter compares in this order, so numbers near the front are decided after the fewest
// instructions. A repeated number changes nothing, as its first match already returns.
constexpr uint16_t kAllow_List[] = {
    202, 24,  28,  228, 0,   1,   3,   5,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  19,
    20,  24,  25,  28,  32,  292, 35,  39,  60,  63,  72,  79,  96,  97,  98,  99,  100, 102, 104,
    107, 108, 110, 131, 157, 158, 186, 202, 204, 218, 219, 228, 229, 230, 231, 262, 270, 271, 7,
    273, 274, 318, 334, 324, 332, 221, 128, 449, 27,  293, 145, 144, 143, 146, 147};
static_assert(sizeof kAllow_List / sizeof kAllow_List[0] == 73);
// open, openat, stat, lstat, access, faccessat, faccessat2, readlink, readlinkat, getdents64
constexpr uint16_t kFile_List[] = {2, 257, 4, 6, 21, 269, 439, 89, 267, 217};
constexpr uint32_t kClone = 56, kClone3 = 435, kKill = 62, kTgkill = 234, kPrlimit64 = 302,
                   kSocketpair = 53;
constexpr uint32_t kClone_Thread = 0x10000;

constexpr uint32_t kRet_Allow = SECCOMP_RET_ALLOW;
constexpr uint32_t ret_errno(int e) { return SECCOMP_RET_ERRNO | (uint32_t(e) & SECCOMP_RET_DATA); }

void stmt(std::vector<sock_filter>& p, uint16_t code, uint32_t k) {
    p.push_back(sock_filter{code, 0, 0, k});
}
void jump(std::vector<sock_filter>& p, uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) {
    p.push_back(sock_filter{code, jt, jf, k});
}

// The call allowed only when its first argument is a or b; any other first argument EPERM.
void allow_arg(std::vector<sock_filter>& p, uint32_t call, uint32_t a, uint32_t b) {
    // Six instructions in all: for another call the jump of 5 lands just past them with the call
    // number still loaded, so the next block can go on comparing. Once the argument is loaded the
    // number is gone, which is why each path from there returns.
    jump(p, BPF_JMP | BPF_JEQ | BPF_K, call, 0, 5);
    // Offset 16 is the low half of the first argument: call number at 0, architecture at 4,
    // instruction pointer at 8, arguments from 16.
    stmt(p, BPF_LD | BPF_W | BPF_ABS, 16);
    // A match with a skips the test for b and the EPERM return; a match with b skips only the
    // return.
    jump(p, BPF_JMP | BPF_JEQ | BPF_K, a, 2, 0);
    jump(p, BPF_JMP | BPF_JEQ | BPF_K, b, 1, 0);
    stmt(p, BPF_RET | BPF_K, ret_errno(EPERM));
    stmt(p, BPF_RET | BPF_K, kRet_Allow);
}

// One landlock rule: read access beneath a folder, or to a file.
void add(int ruleset, const std::string& path, uint64_t handled) {
    int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    // A path that does not exist simply gets no rule, so optional folders may be listed freely.
    if (fd < 0) return;
    struct stat st;
    uint64_t rights = kFs_Read_File;
    // The kernel refuses a rule that gives a directory right to a plain file, such as the loader
    // cache, so that right is added for folders only.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) rights |= kFs_Read_Dir;
    Path_Beneath_Attr attr{rights & handled, fd};
    syscall(kLandlock_Add_Rule, ruleset, kLandlock_Rule_Path_Beneath, &attr, 0);
    close(fd);
}

bool landlock(const std::vector<std::string>& extra) {
    // With the version flag the call creates nothing and returns the interface version, or -1
    // where landlock is absent or disabled.
    long abi = syscall(kLandlock_Create_Ruleset, nullptr, 0, kLandlock_Create_Ruleset_Version);
    if (abi < 1) return false;
    // A handled right is denied everywhere except where a rule grants it. Creation fails when a
    // right unknown to the running kernel is named, hence the version tests below.
    Ruleset_Attr attr{kFs_Abi1, 0, 0};
    if (abi >= 2) attr.handled_fs |= kFs_Refer;
    if (abi >= 3) attr.handled_fs |= kFs_Truncate;
    if (abi >= 5) attr.handled_fs |= kFs_Ioctl_Dev;
    if (abi >= 4) attr.handled_net = kNet_Bind_Tcp | kNet_Connect_Tcp;
    if (abi >= 6) attr.scoped = kScope_Abstract_Unix | kScope_Signal;
    // Version 3 passes 8 bytes, version 4 passes 16 and version 7 passes 24.
    const size_t size = abi >= 6 ? 24 : abi >= 4 ? 16 : 8;
    int ruleset = int(syscall(kLandlock_Create_Ruleset, &attr, size, 0));
    if (ruleset < 0) return false;
    for (const char* p : {"/usr/lib", "/usr/lib64", "/lib", "/lib64", "/etc/ld.so.cache"})
        add(ruleset, p, attr.handled_fs);
    for (const std::string& p : extra) add(ruleset, p, attr.handled_fs);
    // An unprivileged process may do this only after no_new_privs is set, which enter does first.
    bool ok = syscall(kLandlock_Restrict_Self, ruleset, 0) == 0;
    close(ruleset);
    return ok;
}

} // namespace

std::vector<sock_filter> filter_program(bool landlock_on, pid_t self, bool socket_pairs) {
    std::vector<sock_filter> p;
    stmt(p, BPF_LD | BPF_W | BPF_ABS, 4); // architecture
    // The architecture is tested before the number, because the same number names different calls
    // on different architectures.
    jump(p, BPF_JMP | BPF_JEQ | BPF_K, kArch_X86_64, 1, 0);
    stmt(p, BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    stmt(p, BPF_LD | BPF_W | BPF_ABS, 0); // call number
    jump(p, BPF_JMP | BPF_JSET | BPF_K, kX32_Bit, 0, 1);
    stmt(p, BPF_RET | BPF_K, ret_errno(EPERM));
    for (uint16_t nr : kAllow_List) {
        jump(p, BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1);
        stmt(p, BPF_RET | BPF_K, kRet_Allow);
    }
    // Without landlock nothing guards the files: no path can be opened or looked up at all.
    for (uint16_t nr : kFile_List) {
        jump(p, BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1);
        stmt(p, BPF_RET | BPF_K, landlock_on ? kRet_Allow : ret_errno(EACCES));
    }
    // The flags of clone3 lie in memory, which a filter cannot read, so threads cannot be told
    // from processes there; clone passes them in a register.
    jump(p, BPF_JMP | BPF_JEQ | BPF_K, kClone3, 0, 1);
    stmt(p, BPF_RET | BPF_K, ret_errno(ENOSYS)); // the C library then falls back to clone
    const uint32_t pid = uint32_t(self);
    allow_arg(p, kKill, pid, pid);
    allow_arg(p, kTgkill, pid, pid);
    // Process id 0 means the caller itself, so both ways of naming this process pass.
    allow_arg(p, kPrlimit64, 0, pid);
    if (socket_pairs) allow_arg(p, kSocketpair, 1, 1);
    // clone: threads only.
    jump(p, BPF_JMP | BPF_JEQ | BPF_K, kClone, 0, 4);
    stmt(p, BPF_LD | BPF_W | BPF_ABS, 16);
    jump(p, BPF_JMP | BPF_JSET | BPF_K, kClone_Thread, 0, 1);
    stmt(p, BPF_RET | BPF_K, kRet_Allow);
    stmt(p, BPF_RET | BPF_K, ret_errno(EPERM));
    // The clone test's jump of 4 lands here for any other number, so this is also the answer to
    // each call that nothing above matched.
    stmt(p, BPF_RET | BPF_K, ret_errno(EPERM));
    return p;
}

// Must run before the process starts other threads: landlock and the filter bind the calling
// thread and the threads it creates later. The filter comes last because it would refuse several
// of the calls used here, among them setrlimit, unshare and the landlock calls.
Level enter(const Confine_Options& opt) {
    auto limit = [](int resource, uint64_t v) {
        struct rlimit r {
            rlim_t(v), rlim_t(v)
        };
        return setrlimit(resource, &r) == 0;
    };
    bool limits = limit(RLIMIT_FSIZE, 0);
    // The call stands left of the && so that it is made even when an earlier limit failed.
    limits = limit(RLIMIT_CORE, 0) && limits;
    limits = limit(RLIMIT_NOFILE, 64) && limits;
    limits = (opt.address_space && limit(RLIMIT_AS, opt.address_space)) && limits;
    // Descriptors 0 to 2 stay open, since helper_serve reads requests from 0 and writes answers to
    // 1.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWIPC);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Without this bit an unprivileged process can install neither landlock rules nor a filter, so
    // nothing further is tried.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Level::None;
    const bool landlocked = landlock(opt.extra_paths);
    std::vector<sock_filter> prog = filter_program(landlocked, getpid(), opt.socket_pairs);
    struct sock_fprog fprog {
        uint16_t(prog.size()), prog.data()
    };
    const bool filtered = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
    // Landlock's absence does not lower the level here, because the filter was then built to
    // refuse the file calls altogether.
    if (filtered) return limits ? Level::Full : Level::Partial;
    return landlocked ? Level::Partial : Level::None;
}

// A non-empty XDG_CACHE_HOME wins over HOME; with only HOME=/home/u the second folder is
// /home/u/.cache/gstreamer-1.0, and with neither only the shared folder is given.
std::vector<std::string> media_dirs() {
    std::vector<std::string> dirs = {"/usr/share/gstreamer-1.0"};
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache && *cache) dirs.push_back(std::string(cache) + "/gstreamer-1.0");
    else if (home && *home) dirs.push_back(std::string(home) + "/.cache/gstreamer-1.0");
    return dirs;
}

} // namespace sandbox
