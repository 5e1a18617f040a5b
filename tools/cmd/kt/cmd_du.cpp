// du: walks each operand depth first and writes the room each folder (and with -a each file)
// takes, in blocks, apparent bytes or entries. The walk goes by folder descriptors on an explicit
// stack (openat with O_NOFOLLOW, fstatat on the parent), so a link swapped in during the walk
// cannot lead it out of the tree and very deep trees need no deep call stack; only a bounded
// number of folders stay open, the others are reopened through ".." and checked. The names of a
// big folder are looked up on a few task threads at once, and read back in the walk's order.
// Entry point du_main; rows in tools/cmd/test/du_df_test.cpp.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char du_help[] =
    "Usage: du [OPTION]... [FILE]...\n"
    "  or:  du [OPTION]... --files0-from=F\n"
    "Summarize device usage of the set of FILEs, recursively for directories.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -0, --null\n"
    "         end each output line with NUL, not newline\n"
    "  -a, --all\n"
    "         write counts for all files, not just directories\n"
    "  -A, --apparent-size\n"
    "         print apparent sizes rather than device usage;\n"
    "         although the apparent size is usually smaller, it may be\n"
    "         larger due to holes in ('sparse') files,\n"
    "         internal fragmentation, indirect blocks, etc.\n"
    "  -B, --block-size=SIZE\n"
    "         scale sizes by SIZE before printing them; See SIZE format below;\n"
    "         E.g., '-BM' prints sizes in units of 1,048,576 bytes\n"
    "  -b, --bytes\n"
    "         equivalent to '--apparent-size --block-size=1'\n"
    "  -c, --total\n"
    "         produce a grand total\n"
    "  -D, --dereference-args\n"
    "         dereference only symlinks that are listed on the command line\n"
    "  -d, --max-depth=N\n"
    "         print the total for a directory (or file, with --all)\n"
    "         only if it is N or fewer levels below the command\n"
    "         line argument;  --max-depth=0 is the same as --summarize\n"
    "      --files0-from=F\n"
    "         summarize device usage of the NUL-terminated file names\n"
    "         specified in file F;  if F is -, read names from standard input\n"
    "  -H\n"
    "         equivalent to --dereference-args (-D)\n"
    "  -h, --human-readable\n"
    "         print sizes in human readable format (e.g., 1K 234M 2G)\n"
    "      --inodes\n"
    "         list inode usage information instead of block usage\n"
    "  -k\n"
    "         like --block-size=1K\n"
    "  -L, --dereference\n"
    "         dereference all symbolic links\n"
    "  -l, --count-links\n"
    "         count sizes many times if hard linked\n"
    "  -m\n"
    "         like --block-size=1M\n"
    "  -P, --no-dereference\n"
    "         don't follow any symbolic links (this is the default)\n"
    "  -S, --separate-dirs\n"
    "         for directories do not include size of subdirectories\n"
    "      --si\n"
    "         like -h, but use powers of 1000 not 1024\n"
    "  -s, --summarize\n"
    "         display only a total for each argument\n"
    "  -t, --threshold=SIZE\n"
    "         exclude entries smaller than SIZE if positive,\n"
    "         or entries greater than SIZE if negative\n"
    "      --time\n"
    "         show time of the last modification of any file in the directory,\n"
    "         or any of its subdirectories\n"
    "      --time=WORD\n"
    "         show time as WORD instead of modification time:\n"
    "         atime, access, use, ctime or status\n"
    "      --time-style=STYLE\n"
    "         time/date format with --time; see TIME_STYLE below\n"
    "  -X, --exclude-from=FILE\n"
    "         exclude files that match any pattern in FILE\n"
    "      --exclude=PATTERN\n"
    "         exclude files that match PATTERN\n"
    "  -x, --one-file-system\n"
    "         skip directories on different file systems\n"
    "      --help\n"
    "         display this help and exit\n"
    "      --version\n"
    "         output version information and exit\n"
    "\n"
    "Display values are in units of the first available SIZE from --block-size,\n"
    "and the DU_BLOCK_SIZE, BLOCK_SIZE and BLOCKSIZE environment variables.\n"
    "Otherwise, units default to 1024 bytes (or 512 if POSIXLY_CORRECT is set).\n"
    "\n"
    "The SIZE argument is an integer and optional unit (example: 10K is 10*1024).\n"
    "Units are K,M,G,T,P,E,Z,Y,R,Q (powers of 1024) or KB,MB,... (powers of 1000).\n"
    "Binary prefixes can be used, too: KiB=K, MiB=M, and so on.\n"
    "\n"
    "The --time-style STYLE argument can be full-iso, long-iso, iso, or +FORMAT.\n"
    "FORMAT is interpreted like in date(1).\n"
    "Also the TIME_STYLE environment variable sets the default style to use.\n"
    "\n";

enum Du_Opt : int {
    U_Null = 1,
    U_All,
    U_Apparent,
    U_Block,
    U_Bytes,
    U_Total,
    U_Deref_Args,
    U_Max_Depth,
    U_Files0,
    U_Human,
    U_Inodes,
    U_K,
    U_Deref,
    U_Links,
    U_M,
    U_No_Deref,
    U_Separate,
    U_Si,
    U_Summarize,
    U_Threshold,
    U_Time,
    U_Time_Style,
    U_Exclude_From,
    U_Exclude,
    U_One_Fs,
};

constexpr Opt_Spec du_opts[] = {
    {'0', "null", Opt_Arg::None, U_Null},
    {'a', "all", Opt_Arg::None, U_All},
    {'A', "apparent-size", Opt_Arg::None, U_Apparent},
    {'B', "block-size", Opt_Arg::Required, U_Block},
    {'b', "bytes", Opt_Arg::None, U_Bytes},
    {'c', "total", Opt_Arg::None, U_Total},
    {'D', "dereference-args", Opt_Arg::None, U_Deref_Args},
    {'H', "", Opt_Arg::None, U_Deref_Args},
    {'d', "max-depth", Opt_Arg::Required, U_Max_Depth},
    {0, "files0-from", Opt_Arg::Required, U_Files0},
    {'h', "human-readable", Opt_Arg::None, U_Human},
    {0, "inodes", Opt_Arg::None, U_Inodes},
    {'k', "", Opt_Arg::None, U_K},
    {'L', "dereference", Opt_Arg::None, U_Deref},
    {'l', "count-links", Opt_Arg::None, U_Links},
    {'m', "", Opt_Arg::None, U_M},
    {'P', "no-dereference", Opt_Arg::None, U_No_Deref},
    {'S', "separate-dirs", Opt_Arg::None, U_Separate},
    {0, "si", Opt_Arg::None, U_Si},
    {'s', "summarize", Opt_Arg::None, U_Summarize},
    {'t', "threshold", Opt_Arg::Required, U_Threshold},
    {0, "time", Opt_Arg::Optional, U_Time},
    {0, "time-style", Opt_Arg::Required, U_Time_Style},
    {'X', "exclude-from", Opt_Arg::Required, U_Exclude_From},
    {0, "exclude", Opt_Arg::Required, U_Exclude},
    {'x', "one-file-system", Opt_Arg::None, U_One_Fs},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

// Folders kept open at once on the walk's stack; deeper ones close their ancestors, which are
// reopened through ".." on the way back.
constexpr size_t Open_Folders_Max = 64;

struct Du_Sum {
    uint64_t bytes = 0, inodes = 0;
    int64_t time = 0;
    bool time_set = false;
    void add(const Du_Sum& o) {
        bytes += o.bytes;
        inodes += o.inodes;
        if (o.time_set && (!time_set || o.time > time)) {
            time = o.time;
            time_set = true;
        }
    }
};

struct Dev_Ino {
    uint64_t dev, ino;
    bool operator==(const Dev_Ino&) const = default;
};
struct Dev_Ino_Hash {
    size_t operator()(const Dev_Ino& d) const {
        return size_t(d.dev * 0x9e3779b97f4a7c15ull ^ d.ino);
    }
};

// One entry a folder lists: where its name starts in the frame's name bytes, and its inode and
// type as the listing gives them (DT_UNKNOWN where the file system does not tell).
struct Listed {
    uint32_t at;
    unsigned char type;
    uint64_t ino;
};

// A status looked up ahead by the stat pool, or the error of the look.
struct Looked {
    struct stat st;
    int err = 0;
    bool done = false;
};

// One folder being walked.
struct Frame {
    int fd = -1; // -1 while closed to save descriptors
    Stat_Info st;
    std::string path;
    int64_t depth = 0;
    std::string name_bytes; // the names, each ended by a NUL
    std::vector<Listed> names;
    size_t next = 0;
    std::vector<Looked> ahead; // statuses of names from ahead_from on, looked up together
    size_t ahead_from = 0;
    Du_Sum children;
};

// Looks up the statuses of a big folder's names on a few task threads at once: in a tree of big
// folders nearly all of du's time is the kernel's look-ups, and those run side by side. The
// calls are the ones the walk would make itself (the same folder descriptor and flags); the walk
// then reads the results in its own order, so the output does not change.
class Stat_Pool {
public:
    Stat_Pool() = default;
    Stat_Pool(const Stat_Pool&) = delete;
    Stat_Pool& operator=(const Stat_Pool&) = delete;
    ~Stat_Pool() {
        if (owner) stop(*owner);
    }

    // Fills out[i] for each i in `which` with the status of names[i] in folder `fd`.
    void look(Tool_Ctx& cx, int fd, int flags, const Frame& f, size_t from,
              const std::vector<uint32_t>& which, Looked* out) {
        if (!started) start(cx);
        {
            std::lock_guard<std::mutex> g(m);
            job = {fd, flags, &f, from, &which, out};
            next = 0;
            count = which.size();
            finished = 0;
        }
        if (!tasks.empty()) wake.notify_all();
        share();
        std::unique_lock<std::mutex> g(m);
        idle.wait(g, [&] { return finished == count; });
        count = 0;
    }

private:
    struct Job {
        int fd = -1, flags = 0;
        const Frame* frame = nullptr;
        size_t from = 0;
        const std::vector<uint32_t>* which = nullptr;
        Looked* out = nullptr;
    };
    // Entries taken at a time: small, so a thread the machine delays holds up little.
    static constexpr size_t Chunk = 16;
    static constexpr int Threads_Max = 4;

    void start(Tool_Ctx& cx) {
        started = true;
        owner = &cx;
        cpu_set_t set;
        int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        int workers = std::min(cpus, Threads_Max) - 1;
        for (int i = 0; i < workers; i++) {
            Run_Task* t = nullptr;
            if (!run_spawn(
                    cx, [](Tool_Ctx&, void* self) { static_cast<Stat_Pool*>(self)->serve(); }, this,
                    0, &t))
                break;
            tasks.push_back(t);
        }
    }

    void stop(Tool_Ctx& cx) {
        {
            std::lock_guard<std::mutex> g(m);
            quit = true;
        }
        wake.notify_all();
        for (Run_Task* t : tasks) run_join(cx, t);
        tasks.clear();
    }

    void serve() {
        std::unique_lock<std::mutex> g(m);
        for (;;) {
            wake.wait(g, [&] { return quit || next < count; });
            if (quit) return;
            g.unlock();
            share();
            g.lock();
        }
    }

    // Takes chunks of the current job until none is left. The job is read with each chunk, under
    // the lock, so a thread late to wake works on the job that is current, never a finished one.
    void share() {
        for (;;) {
            Job j;
            size_t begin, end;
            {
                std::lock_guard<std::mutex> g(m);
                if (next >= count) return;
                j = job;
                begin = next;
                end = std::min(count, next + Chunk);
                next = end;
            }
            for (size_t k = begin; k < end; k++) {
                uint32_t i = (*j.which)[k];
                Looked& l = j.out[i - j.from];
                const char* name = j.frame->name_bytes.data() + j.frame->names[i].at;
                l.err = fstatat(j.fd, name, &l.st, j.flags) == 0 ? 0 : errno;
                l.done = true;
            }
            std::lock_guard<std::mutex> g(m);
            finished += end - begin;
            if (finished == count) idle.notify_one();
        }
    }

    std::mutex m;
    std::condition_variable wake, idle;
    std::vector<Run_Task*> tasks;
    bool started = false, quit = false;
    Tool_Ctx* owner = nullptr; // the run that started the threads, which stop with it
    Job job;
    size_t next = 0, count = 0, finished = 0;
};

struct Du_State {
    bool all = false, apparent = false, total = false, count_links = false, separate_dirs = false,
         one_file_system = false, inodes = false, show_time = false, remember_all = false,
         null_end = false;
    int deref = 0;
    int64_t max_depth = INT64_MAX;
    uint64_t threshold = 0;
    bool threshold_negative = false;
    Size_Spec size;
    int time_kind = 0;
    std::string time_format;
    std::vector<std::string> excludes;
    std::unordered_set<Dev_Ino, Dev_Ino_Hash> seen;
    uint64_t operand_device = 0;
    Du_Sum grand;
    int status = 0;
    Time_Zone tz;
    Stat_Pool stat_pool;
    std::string path_buf, line_buf; // reused for each entry
};

std::string quoteaf(Tool_Ctx& cx, std::string_view name) {
    std::string out;
    Quote_Opts o;
    o.style = Ls_Quote::Shell_Escape_Always;
    o.utf8 = locale_is_utf8(cx);
    quote_name(out, name, o);
    return out;
}

Stat_Info to_info(const struct stat& s) {
    Stat_Info st;
    switch (s.st_mode & S_IFMT) {
    case S_IFREG: st.kind = File_Kind::Regular; break;
    case S_IFDIR: st.kind = File_Kind::Directory; break;
    case S_IFLNK: st.kind = File_Kind::Symlink; break;
    case S_IFIFO: st.kind = File_Kind::Fifo; break;
    case S_IFSOCK: st.kind = File_Kind::Socket; break;
    case S_IFCHR: st.kind = File_Kind::Char_Device; break;
    case S_IFBLK: st.kind = File_Kind::Block_Device; break;
    default: st.kind = File_Kind::Unknown; break;
    }
    st.nlink = int64_t(s.st_nlink);
    st.size = s.st_size;
    st.blocks = s.st_blocks;
    st.dev = s.st_dev;
    st.ino = s.st_ino;
    st.mtime = int64_t(s.st_mtim.tv_sec) * Nanos_Per_Sec + s.st_mtim.tv_nsec;
    st.atime = int64_t(s.st_atim.tv_sec) * Nanos_Per_Sec + s.st_atim.tv_nsec;
    st.ctime = int64_t(s.st_ctim.tv_sec) * Nanos_Per_Sec + s.st_ctim.tv_nsec;
    return st;
}

void report_access(Tool_Ctx& cx, Du_State& s, int dir_fd, const std::string& name,
                   const std::string& shown, int err, bool follow) {
    s.status = 1;
    if (follow && err == ENOENT) {
        struct stat l;
        if (fstatat(dir_fd, name.c_str(), &l, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(l.st_mode)) {
            fail(cx, "cannot access %s", quoteaf(cx, shown).c_str());
            return;
        }
    }
    fail(cx, "cannot access %s: %s", quoteaf(cx, shown).c_str(), err_text(sys_err(err)).data());
}

bool excluded(const Du_State& s, std::string_view path) {
    for (const std::string& pat : s.excludes) {
        if (glob_match(pat, path, true)) return true;
        for (size_t i = 0; i < path.size(); i++)
            if (path[i] == '/' && i + 1 < path.size() && path[i + 1] != '/' &&
                glob_match(pat, path.substr(i + 1), true))
                return true;
    }
    return false;
}

void print_line(Tool_Ctx& cx, Du_State& s, const Du_Sum& sum, std::string_view name) {
    std::string& line = s.line_buf;
    line.clear();
    format_size(line, s.inodes ? sum.inodes : sum.bytes, s.size);
    line.push_back('\t');
    if (s.show_time) {
        int64_t sec = sum.time / Nanos_Per_Sec, ns = sum.time % Nanos_Per_Sec;
        if (ns < 0) {
            sec--;
            ns += Nanos_Per_Sec;
        }
        ls_strftime(line, s.time_format, time_fields(sec, ns, s.tz));
        line.push_back('\t');
    }
    line.append(name);
    line.push_back(s.null_end ? '\0' : '\n');
    out_bytes(cx, line);
}

// Counts an entry's own room once (the seen set) and tells whether it may be printed.
bool own(Du_State& s, const Stat_Info& st, Du_Sum& sum) {
    bool folder = st.kind == File_Kind::Directory;
    if (!s.count_links && (s.remember_all || (!folder && st.nlink >= 2))) {
        if (!s.seen.insert({st.dev, st.ino}).second) return false;
    }
    // Only a file's or a link's bytes are apparent; a folder, device or pipe counts none.
    if (s.apparent)
        sum.bytes = st.kind == File_Kind::Regular || st.kind == File_Kind::Symlink
                        ? uint64_t(std::max<int64_t>(st.size, 0))
                        : 0;
    else sum.bytes = uint64_t(std::max<int64_t>(st.blocks, 0)) * 512;
    sum.inodes = 1;
    sum.time = s.time_kind == 1 ? st.atime : s.time_kind == 2 ? st.ctime : st.mtime;
    sum.time_set = true;
    s.grand.add(sum);
    return true;
}

bool wanted_line(const Du_State& s, const Du_Sum& sum, int64_t depth, bool folder) {
    if (depth > 0 && (depth > s.max_depth || (!folder && !s.all))) return false;
    uint64_t v = s.inodes ? sum.inodes : sum.bytes;
    if (s.threshold_negative) return v <= s.threshold;
    return v >= s.threshold;
}

// Appends `name` to `dir` into `out`, reusing its room.
void join_into(std::string& out, const std::string& dir, std::string_view name) {
    out.assign(dir);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
}

// Reads a folder's names straight from the kernel into the frame, with no copy per name; false
// with errno set when it cannot be read.
bool read_names(int fd, Frame& f, std::vector<uint64_t>& buf) {
    char* bytes = reinterpret_cast<char*>(buf.data());
    for (;;) {
        ssize_t n = getdents64(fd, bytes, buf.size() * sizeof(uint64_t));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t at = 0; at < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(bytes + at);
            at += d->d_reclen;
            std::string_view name = d->d_name;
            if (name == "." || name == "..") continue;
            f.names.push_back({uint32_t(f.name_bytes.size()), d->d_type, uint64_t(d->d_ino)});
            f.name_bytes.append(name);
            f.name_bytes.push_back('\0');
        }
    }
}

// Names looked up together at most, and the fewest worth handing to the pool (below that, waking
// its threads costs about what they save).
constexpr size_t Ahead_Max = 4096;
constexpr size_t Ahead_Min = 128;

// Walks one operand that is a folder, opened as `root_fd` (closed by the walk), depth first
// with an explicit stack of frames rather than recursion, so a deep tree costs heap, not the
// thread's stack. Each frame holds its folder's descriptor and its names, read whole when it is
// entered, and the sum of its children; a folder's line and its sum for the one above come
// when its last name is done. Every name is looked at relative to its folder's descriptor, so a
// rename above the walk cannot send it elsewhere, and a folder is entered only when the inode
// opened is the one looked at (a folder swapped between the look and the open is not the one
// listed). Two things keep the system calls down: a folder the listing marks as one is opened
// straight away and its status taken from the descriptor (not with -x, which must not enter
// another file system's folder to learn it is one), and the statuses of a big folder's names
// are looked up ahead, Ahead_Max at a time, by the pool's threads. Only the deepest
// Open_Folders_Max folders stay open; coming back to a closed one reopens it through ".." and
// checks it is the folder it was. A folder already on the stack (a loop through links) is not
// entered again.
void walk(Tool_Ctx& cx, Du_State& s, int root_fd, const Stat_Info& root_st,
          const std::string& root_path, Du_Sum* out) {
    std::vector<Frame> stack;
    std::vector<uint64_t> dir_buf(131072 / sizeof(uint64_t));
    bool follow = s.deref == 2;
    int look_flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    // A folder the listing marks as one is opened straight away (without following a link) and
    // its status taken from the open descriptor, checked against the inode the listing gave; the
    // separate look first is then not needed. Not with -x, which must not enter another file
    // system's folder to find it is one.
    bool open_first = !follow && !s.one_file_system;
    auto push = [&](int fd, const Stat_Info& st, std::string path, int64_t depth) {
        Frame f;
        f.fd = fd;
        f.st = st;
        f.path = std::move(path);
        f.depth = depth;
        if (!read_names(fd, f, dir_buf)) {
            fail(cx, "cannot read directory %s: %s", quoteaf(cx, f.path).c_str(),
                 err_text(sys_err(errno)).data());
            s.status = 1;
        }
        stack.push_back(std::move(f));
        // Keep only the deepest folders open (all of them when following links, where ".." need
        // not lead back).
        if (stack.size() > Open_Folders_Max && s.deref != 2) {
            Frame& old = stack[stack.size() - 1 - Open_Folders_Max];
            if (old.fd >= 0) {
                close(old.fd);
                old.fd = -1;
            }
        }
    };
    // Looks up the statuses of the next names of a big folder together.
    std::vector<uint32_t> which;
    auto look_ahead = [&](Frame& f) {
        f.ahead.clear();
        f.ahead_from = f.next;
        size_t end = std::min(f.names.size(), f.next + Ahead_Max);
        which.clear();
        for (size_t i = f.next; i < end; i++)
            if (!open_first || f.names[i].type != DT_DIR) which.push_back(uint32_t(i));
        if (which.size() < Ahead_Min) {
            f.ahead_from = end;
            return;
        }
        f.ahead.resize(end - f.next);
        s.stat_pool.look(cx, f.fd, look_flags, f, f.ahead_from, which, f.ahead.data());
    };
    push(root_fd, root_st, root_path, 0);
    Du_Sum result;
    std::string& path = s.path_buf;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.names.size()) {
            if (top.next >= top.ahead_from + top.ahead.size()) look_ahead(top);
            size_t index = top.next++;
            const Listed entry = top.names[index];
            const char* name = top.name_bytes.data() + entry.at;
            int64_t depth = top.depth + 1;
            // The entry's shown name, built only where it is used.
            bool path_built = false;
            auto shown = [&]() -> std::string& {
                if (!path_built) join_into(path, top.path, name);
                path_built = true;
                return path;
            };
            bool maybe_excluded = !s.excludes.empty() && excluded(s, shown());
            if (open_first && entry.type == DT_DIR && !maybe_excluded) {
                int fd = openat(top.fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                if (fd >= 0) {
                    struct stat opened;
                    bool ok = fstat(fd, &opened) == 0;
                    if (ok && (opened.st_ino != entry.ino || opened.st_dev != top.st.dev)) {
                        // A mount point lists the folder under it, and a folder swapped in
                        // another inode: look at the name to tell them apart.
                        struct stat looked;
                        ok = fstatat(top.fd, name, &looked, AT_SYMLINK_NOFOLLOW) == 0 &&
                             looked.st_dev == opened.st_dev && looked.st_ino == opened.st_ino;
                    }
                    bool looping = false;
                    for (const Frame& f : stack)
                        looping =
                            looping || (f.st.dev == opened.st_dev && f.st.ino == opened.st_ino);
                    if (ok && !looping) {
                        push(fd, to_info(opened), shown(), depth);
                        continue;
                    }
                    close(fd);
                    if (ok) continue;
                }
                // Not opened as listed: look at what is there now, as for any other entry.
            }
            struct stat raw;
            int err = 0;
            if (index >= top.ahead_from && index - top.ahead_from < top.ahead.size() &&
                top.ahead[index - top.ahead_from].done) {
                const Looked& l = top.ahead[index - top.ahead_from];
                raw = l.st;
                err = l.err;
            } else if (fstatat(top.fd, name, &raw, look_flags) != 0) {
                err = errno;
            }
            if (err != 0) {
                report_access(cx, s, top.fd, name, shown(), err, follow);
                continue;
            }
            Stat_Info st = to_info(raw);
            bool folder = st.kind == File_Kind::Directory;
            if (maybe_excluded) continue;
            if (s.one_file_system && st.dev != s.operand_device) continue;
            if (folder) {
                bool looping = false;
                for (const Frame& f : stack)
                    looping = looping || (f.st.dev == st.dev && f.st.ino == st.ino);
                if (looping) continue;
                int fd = openat(top.fd, name,
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
                struct stat opened;
                if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != raw.st_dev ||
                                opened.st_ino != raw.st_ino)) {
                    // Replaced between the look and the open: not the folder that was listed.
                    close(fd);
                    fd = -1;
                    errno = ENOENT;
                }
                if (fd < 0) {
                    fail(cx, "cannot read directory %s: %s", quoteaf(cx, shown()).c_str(),
                         err_text(sys_err(errno)).data());
                    s.status = 1;
                    Du_Sum sum;
                    if (own(s, st, sum) && wanted_line(s, sum, depth, true))
                        print_line(cx, s, sum, shown());
                    if (!s.separate_dirs) top.children.add(sum);
                    continue;
                }
                push(fd, st, shown(), depth);
                continue;
            }
            Du_Sum sum;
            if (own(s, st, sum) && wanted_line(s, sum, depth, false))
                print_line(cx, s, sum, shown());
            top.children.add(sum);
            continue;
        }
        // The folder is done: its own room, its line, and its sum for the folder above.
        Du_Sum sum;
        bool printable = own(s, top.st, sum);
        Du_Sum subtree = sum;
        if (!printable) subtree = Du_Sum{};
        subtree.add(top.children);
        if (printable && wanted_line(s, subtree, top.depth, true))
            print_line(cx, s, subtree, top.path);
        Du_Sum passed = s.separate_dirs ? Du_Sum{} : subtree;
        int fd = top.fd;
        std::string closed_path = top.path;
        stack.pop_back();
        if (stack.empty()) {
            result = subtree;
            if (fd >= 0) close(fd);
            break;
        }
        Frame& parent = stack.back();
        if (parent.fd < 0) {
            // Reopened through ".." and checked to be the folder it was.
            int up =
                fd >= 0 ? openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW) : -1;
            struct stat back;
            if (up >= 0 && fstat(up, &back) == 0 && back.st_dev == parent.st.dev &&
                back.st_ino == parent.st.ino) {
                parent.fd = up;
            } else {
                if (up >= 0) close(up);
                fail(cx, "cannot read directory %s: %s", quoteaf(cx, parent.path).c_str(),
                     "No such file or directory");
                s.status = 1;
                parent.next = parent.names.size();
                parent.fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            }
        }
        if (fd >= 0) close(fd);
        parent.children.add(passed);
    }
    for (Frame& f : stack)
        if (f.fd >= 0) close(f.fd);
    *out = result;
}

void du_operand(Tool_Ctx& cx, Du_State& s, std::string name) {
    while (name.size() >= 2 && name.ends_with("//")) name.pop_back();
    bool follow = s.deref != 0;
    struct stat raw;
    if (fstatat(fs_dir_fd(cx), name.c_str(), &raw, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        report_access(cx, s, fs_dir_fd(cx), name, name, errno, follow);
        return;
    }
    Stat_Info st = to_info(raw);
    s.operand_device = st.dev;
    if (st.kind != File_Kind::Directory) {
        Du_Sum sum;
        if (own(s, st, sum) && wanted_line(s, sum, 0, false)) print_line(cx, s, sum, name);
        return;
    }
    int fd = openat(fs_dir_fd(cx), name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    struct stat opened;
    if (fd >= 0 &&
        (fstat(fd, &opened) != 0 || opened.st_dev != raw.st_dev || opened.st_ino != raw.st_ino)) {
        close(fd);
        fd = -1;
        errno = ENOENT;
    }
    if (fd < 0) {
        fail(cx, "cannot read directory %s: %s", quoteaf(cx, name).c_str(),
             err_text(sys_err(errno)).data());
        s.status = 1;
        Du_Sum sum;
        if (own(s, st, sum) && wanted_line(s, sum, 0, true)) print_line(cx, s, sum, name);
        return;
    }
    Du_Sum sum;
    walk(cx, s, fd, st, name, &sum);
}

// A leading unsigned number: base 16 after "0x", 8 after "0", else 10.
struct Scan {
    uint64_t value = 0;
    size_t used = 0;
    bool overflow = false;
};
Scan du_scan_uint(std::string_view t) {
    Scan r;
    unsigned base = 10;
    size_t i = 0;
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && hex(t[2])) {
        base = 16;
        i = 2;
    } else if (!t.empty() && t[0] == '0') {
        base = 8;
    }
    size_t start = i;
    for (; i < t.size(); i++) {
        char c = t[i];
        unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                     : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                     : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                            : 99;
        if (d >= base) break;
        if (__builtin_mul_overflow(r.value, uint64_t(base), &r.value) ||
            __builtin_add_overflow(r.value, uint64_t(d), &r.value))
            r.overflow = true;
    }
    r.used = i == start ? 0 : i;
    return r;
}

void size_arg_error(Tool_Ctx& cx, Spec_Error e, std::string_view option, std::string_view arg) {
    std::string opt(option);
    if (e == Spec_Error::Invalid)
        fail(cx, "invalid %s argument %s", opt.c_str(), quote(arg).data());
    else if (e == Spec_Error::Too_Large)
        fail(cx, "%s argument %s too large", opt.c_str(), quote(arg).data());
    else fail(cx, "invalid suffix in %s argument %s", opt.c_str(), quote(arg).data());
}

bool parse_threshold(Tool_Ctx& cx, Du_State& s, std::string_view option, std::string_view arg) {
    std::string opt(option);
    std::string_view t = arg;
    bool neg = !t.empty() && t[0] == '-';
    if (neg) t.remove_prefix(1);
    Scan n = du_scan_uint(t);
    uint64_t number = n.value;
    std::string_view rest = t.substr(n.used);
    if (n.used == 0) {
        if (rest.empty() || !std::string_view("eEgGkKmMpPtTyYzZrRqQ").contains(rest[0])) {
            fail(cx, "invalid %s argument %s", opt.c_str(), quote(arg).data());
            return false;
        }
        number = 1;
    }
    uint64_t unit = 1;
    if (!rest.empty()) {
        Size_Spec spec;
        Spec_Error e = parse_size_spec("1" + std::string(rest), false, &spec);
        if (e != Spec_Error::Ok) {
            size_arg_error(cx, e, option, arg);
            return false;
        }
        unit = spec.block;
    }
    uint64_t value;
    if (n.overflow || __builtin_mul_overflow(number, unit, &value)) {
        fail(cx, "%s argument %s too large", opt.c_str(), quote(arg).data());
        return false;
    }
    if (value == 0 && neg) {
        fail(cx, "invalid --threshold argument '-0'");
        return false;
    }
    s.threshold = value;
    s.threshold_negative = neg;
    return true;
}

bool add_excludes_from(Tool_Ctx& cx, Du_State& s, std::string_view file) {
    std::string text;
    if (file == "-") {
        auto r = read_whole(cx, &cx.in, cx.alloc);
        if (!r) {
            fail_usage(cx, "%s: %s", std::string(file).c_str(), err_text(r.error()).data());
            return false;
        }
        text.assign(*r);
        base::mem_free(cx.alloc, const_cast<char*>(r->data()), r->size());
    } else {
        auto r = read_file_all(cx, file);
        if (!r) {
            fail_usage(cx, "%s: %s", std::string(file).c_str(), err_text(r.error()).data());
            return false;
        }
        text = std::move(*r);
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        while (!line.empty() &&
               (line.back() == ' ' || (line.back() >= '\t' && line.back() <= '\r')))
            line.pop_back();
        if (!line.empty()) s.excludes.push_back(line);
    }
    return true;
}

// The options and the environment into `s`; *files0 the file of names --files0-from gave.
// -1 to go on, otherwise the exit status. Two passes: the options as given, in order, a later
// one overriding an earlier that sets the same thing (-k after -h counts kilobytes); then the
// settings that depend on several options or on the environment, which only the whole command
// line can decide: -s against -a and --max-depth, the block size from DU_BLOCK_SIZE,
// BLOCK_SIZE, BLOCKSIZE or POSIXLY_CORRECT when no size option chose one, --inodes overriding
// the size, and the time style from TIME_STYLE when --time-style was not given (posix- prefixes
// dropped, a + format cut at its newline, as GNU du does).
int du_options(Tool_Ctx& cx, const Opt_Result& parsed, Du_State& s, std::string* files0,
               bool* has_files0) {
    bool block_chosen = false, summarize = false, depth_set = false, has_time_style = false;
    std::string time_style;
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: out_bytes(cx, du_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case U_Null: s.null_end = true; break;
        case U_All: s.all = true; break;
        case U_Apparent: s.apparent = true; break;
        case U_Total: s.total = true; break;
        case U_Links: s.count_links = true; break;
        case U_Separate: s.separate_dirs = true; break;
        case U_One_Fs: s.one_file_system = true; break;
        case U_Inodes: s.inodes = true; break;
        case U_No_Deref: s.deref = 0; break;
        case U_Deref_Args: s.deref = 1; break;
        case U_Deref: s.deref = 2; break;
        case U_Summarize: summarize = true; break;
        case U_Block: {
            Spec_Error e = parse_size_spec(f.value, true, &s.size);
            if (e != Spec_Error::Ok) {
                size_arg_error(cx, e, f.as_written, f.value);
                return 1;
            }
            block_chosen = true;
            break;
        }
        case U_Bytes:
            s.apparent = true;
            s.size = {Size_Mode::Block, 1, {}};
            block_chosen = true;
            break;
        case U_K:
            s.size = {Size_Mode::Block, 1024, {}};
            block_chosen = true;
            break;
        case U_M:
            s.size = {Size_Mode::Block, 1048576, {}};
            block_chosen = true;
            break;
        case U_Human:
            s.size = {Size_Mode::Human, 1, {}};
            block_chosen = true;
            break;
        case U_Si:
            s.size = {Size_Mode::Si, 1, {}};
            block_chosen = true;
            break;
        case U_Max_Depth: {
            std::string_view v = f.value;
            if (!v.empty() && v[0] == '+') v.remove_prefix(1);
            Scan n = du_scan_uint(v);
            if (v.empty() || n.used != v.size() || n.overflow || n.value >= (uint64_t(1) << 63)) {
                fail_usage(cx, "invalid maximum depth %s", quote(f.value).data());
                return 1;
            }
            s.max_depth = int64_t(n.value);
            depth_set = true;
            break;
        }
        case U_Threshold:
            if (!parse_threshold(cx, s, f.as_written, f.value)) return 1;
            break;
        case U_Time:
            s.show_time = true;
            if (f.has_value) {
                if (f.value == "atime" || f.value == "access" || f.value == "use") s.time_kind = 1;
                else if (f.value == "ctime" || f.value == "status") s.time_kind = 2;
                else {
                    fail(cx, "invalid argument %s for '--time'", quote(f.value).data());
                    err_write(cx,
                              "Valid arguments are:\n  - 'atime', 'access', 'use'\n  - 'ctime', "
                              "'status'\nTry 'du --help' for more information.\n");
                    return 1;
                }
            }
            break;
        case U_Time_Style:
            time_style = std::string(f.value);
            has_time_style = true;
            break;
        case U_Files0:
            *files0 = std::string(f.value);
            *has_files0 = true;
            break;
        case U_Exclude: s.excludes.emplace_back(f.value); break;
        case U_Exclude_From:
            if (!add_excludes_from(cx, s, f.value)) return 1;
            break;
        }
    }
    if (summarize && s.all) {
        fail_usage(cx, "cannot both summarize and show all entries");
        return 1;
    }
    if (summarize) {
        if (!depth_set) {
            s.max_depth = 0;
        } else if (s.max_depth != 0) {
            fail_usage(cx, "warning: summarizing conflicts with --max-depth=%lld",
                       (long long)s.max_depth);
            return 1;
        } else {
            fail(cx, "warning: summarizing is the same as using --max-depth=0");
        }
    }
    if (!block_chosen) {
        auto posix = run_lookup_env(cx, "POSIXLY_CORRECT");
        s.size = {Size_Mode::Block, posix && !posix->empty() ? 512u : 1024u, {}};
        for (const char* name : {"DU_BLOCK_SIZE", "BLOCK_SIZE", "BLOCKSIZE"}) {
            auto v = run_lookup_env(cx, name);
            if (!v || v->empty()) continue;
            Size_Spec spec;
            if (parse_size_spec(*v, true, &spec) == Spec_Error::Ok) s.size = spec;
            break;
        }
    }
    if (s.inodes) {
        if (s.apparent)
            fail(cx, "warning: options --apparent-size and -b are ineffective with --inodes");
        s.size.block = 1;
        s.size.suffix.clear();
    }
    if (s.show_time) {
        std::string style = time_style;
        if (!has_time_style) {
            auto env = run_lookup_env(cx, "TIME_STYLE");
            style = env ? *env : "";
            if (style.empty() || style == "locale") style = "long-iso";
            else if (style[0] == '+') style = style.substr(0, style.find('\n'));
            else
                while (style.starts_with("posix-")) style.erase(0, 6);
        }
        if (!style.empty() && style[0] == '+') s.time_format = style.substr(1);
        else if (style == "full-iso") s.time_format = "%Y-%m-%d %H:%M:%S.%N %z";
        else if (style == "long-iso") s.time_format = "%Y-%m-%d %H:%M";
        else if (style == "iso") s.time_format = "%Y-%m-%d";
        else {
            fail(cx, "invalid argument %s for 'time style'", quote(style).data());
            err_write(cx, "Valid arguments are:\n  - full-iso\n  - long-iso\n  - iso\n  - +FORMAT "
                          "(e.g., +%H:%M) for a 'date'-style format\nTry 'du --help' for more "
                          "information.\n");
            return 1;
        }
        s.tz.load(cx);
    }
    return -1;
}

// The names to measure: the operands (".", without any), or those of the list file read whole;
// false after a failure reported.
bool du_names(Tool_Ctx& cx, Du_State& s, std::span<const std::string_view> operands, bool from_file,
              const std::string& list, std::vector<std::string>& names) {
    if (!from_file) {
        for (std::string_view op : operands) names.emplace_back(op);
        if (names.empty()) names.emplace_back(".");
        s.remember_all = names.size() >= 2 || s.deref == 2;
    } else {
        if (!operands.empty()) {
            fail(cx, "extra operand %s", quoteaf(cx, operands[0]).c_str());
            err_write(cx,
                      "file operands cannot be combined with --files0-from\nTry 'du --help' for "
                      "more information.\n");
            return false;
        }
        std::string data;
        if (list == "-") {
            auto r = read_whole(cx, &cx.in, cx.alloc);
            if (!r) {
                fail(cx, "cannot open %s for reading: %s", quoteaf(cx, list).c_str(),
                     err_text(r.error()).data());
                return false;
            }
            data.assign(*r);
            base::mem_free(cx.alloc, const_cast<char*>(r->data()), r->size());
        } else {
            auto r = read_file_all(cx, list);
            if (!r) {
                fail(cx, "cannot open %s for reading: %s", quoteaf(cx, list).c_str(),
                     err_text(r.error()).data());
                return false;
            }
            data = std::move(*r);
        }
        if (!data.empty() && data.back() == '\0') data.pop_back();
        size_t at = 0;
        while (!data.empty() && at <= data.size()) {
            size_t nul = data.find('\0', at);
            if (nul == std::string::npos) nul = data.size();
            names.push_back(data.substr(at, nul - at));
            at = nul + 1;
        }
        s.remember_all = true;
    }
    return true;
}

// Each name measured and its lines written, then the total.
int du_run(Tool_Ctx& cx, Du_State& s, const std::vector<std::string>& names, bool from_file,
           const std::string& files0) {
    for (size_t i = 0; i < names.size(); i++) {
        const std::string& name = names[i];
        if (from_file && name.empty()) {
            fail(cx, "%s:%zu: invalid zero-length file name", files0.c_str(), i + 1);
            s.status = 1;
            continue;
        }
        if (from_file && files0 == "-" && name == "-") {
            fail(cx, "when reading file names from standard input, no file name of %s allowed",
                 quoteaf(cx, name).c_str());
            s.status = 1;
            continue;
        }
        if (name.empty()) {
            fail(cx, "invalid zero-length file name");
            s.status = 1;
            continue;
        }
        du_operand(cx, s, name);
    }
    if (s.total) print_line(cx, s, s.grand, "total");
    return s.status;
}

int du_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{du_opts, 0, false});
    if (!parsed.ok) return 1;
    Du_State s;
    std::string files0;
    bool has_files0 = false;
    int status = du_options(cx, parsed, s, &files0, &has_files0);
    if (status >= 0) return status;
    std::vector<std::string> names;
    if (!du_names(cx, s, parsed.operands, has_files0, files0, names)) return 1;
    return du_run(cx, s, names, has_files0, files0);
}

} // namespace

Tool_Cmd du_cmd() {
    return {"du", du_main, "show how much room files and folders take", false, du_help};
}

} // namespace kt
