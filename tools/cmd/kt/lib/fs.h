// File-system layer: every path a command uses is taken relative to its job's folder when it runs
// hosted with a folder of its own, else to the process's folder; the names of the standard-stream
// devices mean the job's streams. Also the /proc readers, starting programs, and copying between
// descriptors in the kernel. Covered by tools/cmd/test/fs_test.cpp and hosted_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/file_kind.h"
#include "base/result.h"
#include "tools/cmd/kt/lib/io.h"

namespace kt {

struct Tool_Ctx;

using base::File_Kind;

struct Stat_Info {
    File_Kind kind = File_Kind::Unknown;
    bool cloud_only = false; // its data is not on this computer: never set on Linux
    uint8_t reserved[2] = {};
    uint32_t perm = 0; // low 12 bits of the mode
    int64_t nlink = 0;
    uint32_t uid = 0, gid = 0;
    int64_t size = 0;
    int64_t blocks = 0; // 512-byte blocks
    int64_t blksize = 0;
    uint64_t dev = 0, ino = 0, rdev = 0;
    int64_t mtime = 0, atime = 0, ctime = 0, btime = 0; // nanoseconds since the epoch
    int64_t reserved2 = 0;
};

// Bits of fs_open's flags.
enum Open_Flags : uint32_t {
    Open_Read = 1u << 0,
    Open_Write = 1u << 1,
    Open_Append = 1u << 2,
    Open_Create = 1u << 3,
    Open_Exclusive = 1u << 4,
    Open_Sync = 1u << 5,
    Open_Truncate = 1u << 6,
};

struct Time_Spec {
    enum class Tag : uint8_t { Omit, Now, At } tag = Tag::Omit;
    int64_t sec = 0;
    int64_t nsec = 0;
};

struct Fs_Stat {
    uint64_t type = 0;
    std::string_view type_name;
    int64_t bsize = 0, frsize = 0, blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0;
    uint64_t fsid = 0;
    int64_t namelen = 0;
    int64_t reserved[2] = {};
};

// An open file: a stream over a descriptor, closed by its owner (the destructor).
class File_Handle {
public:
    File_Handle() = default;
    explicit File_Handle(int fd);
    File_Handle(File_Handle&& o) noexcept;
    File_Handle& operator=(File_Handle&& o) noexcept;
    ~File_Handle();
    File_Handle(const File_Handle&) = delete;
    File_Handle& operator=(const File_Handle&) = delete;

    int fd() const { return stream_.fd; }
    Stream* stream() { return &stream_; }
    void close();
    // Gives up ownership: returns the descriptor, which the caller now closes.
    int release();

private:
    Stream stream_{};
};

// The descriptor relative paths resolve against: the job's folder, or AT_FDCWD.
int fs_dir_fd(Tool_Ctx& cx);

base::Result<File_Handle, Error> fs_open(Tool_Ctx& cx, std::string_view path, uint32_t flags,
                                         mode_t perm);
base::Result<Stat_Info, Error> fs_stat(Tool_Ctx& cx, std::string_view path, bool follow);
base::Result<Stat_Info, Error> fs_stat_at(int dir_fd, std::string_view path, bool follow);
// The status of what a stream reads from or writes to (its descriptor's); a stream without a
// descriptor (some hosted streams) cannot answer and gives Stream_Error::Unsupported.
base::Result<Stat_Info, Error> stream_stat(const Stream* s);
// The stream's current offset, or -1 when it has none (pipes, terminals, no descriptor).
int64_t stream_tell(const Stream* s);
// Sets the stream's offset; false when it cannot be set.
bool stream_seek(const Stream* s, int64_t offset);
// A positional read (the stream's offset is unchanged), retried when interrupted.
Io_Result stream_pread(const Stream* s, char* buf, size_t n, int64_t offset);
// A link's text, cut to its first Link_Text_Max bytes (the longest path the system resolves).
base::Result<std::string, Error> fs_read_link(Tool_Ctx& cx, std::string_view path);
inline constexpr size_t Link_Text_Max = 4096;
bool read_link_target(Tool_Ctx& cx, std::string_view path, std::string& out);
bool fs_access(Tool_Ctx& cx, std::string_view path, int mode);
bool fs_writable(Tool_Ctx& cx, std::string_view path);
Error fs_mkdir(Tool_Ctx& cx, std::string_view path, mode_t mode);
Error fs_chmod(Tool_Ctx& cx, std::string_view path, mode_t mode);
// Changes the mode of `name` in the folder `dir_fd` itself, never what it names when it is a
// link (EOPNOTSUPP for a link): 0, or -1 with errno set.
int fs_chmod_at_nofollow(int dir_fd, const char* name, mode_t mode);
// How sync flushes a file: data and metadata, data only, or its whole file system.
enum class Sync_Kind : uint8_t { Full = 0, Data = 1, File_System = 2 };
// Opens the file read-only and flushes it; EINVAL and EBADF from fsync/fdatasync (a file that
// cannot be flushed that way) count as success.
Error fs_sync_file(Tool_Ctx& cx, std::string_view path, Sync_Kind kind);
Error fs_rename(Tool_Ctx& cx, std::string_view from, std::string_view to);
Error fs_unlink_at(Tool_Ctx& cx, std::string_view path, bool is_folder);
// Removes a file, or an empty folder.
Error fs_remove(Tool_Ctx& cx, std::string_view path);
Error fs_link(Tool_Ctx& cx, std::string_view existing, std::string_view new_path);
Error fs_symlink(Tool_Ctx& cx, std::string_view target, std::string_view link_path);
int fs_lchown(Tool_Ctx& cx, std::string_view path, const Stat_Info& st);
int fs_utimens(Tool_Ctx& cx, std::string_view path, const Stat_Info& st, bool no_follow);
Error fs_set_times(Tool_Ctx& cx, std::string_view path, Time_Spec atime, Time_Spec mtime,
                   bool no_follow, File_Handle* file = nullptr);
Error fs_mknod(Tool_Ctx& cx, std::string_view path, const Stat_Info& st);
base::Result<std::string, Error> fs_realpath(Tool_Ctx& cx, std::string_view path);
base::Result<std::string, Error> fs_getcwd(Tool_Ctx& cx);
base::Result<std::string, Error> fs_lexabs(Tool_Ctx& cx, std::string_view path);
// Lexical cleaning: one separator, no "." elements, ".." removes the element before it,
// no trailing separator, "." when empty.
std::string path_clean(std::string_view path);
bool path_is_abs(std::string_view path);
// A folder and a name joined for use and display: one "/" between them unless the folder already
// ends in "/" (an empty folder gives "/name"). In the thread's scratch arena.
std::string_view path_join_shown(std::string_view folder, std::string_view name);
// Makes a folder and its missing parents.
Error fs_make_dirs(Tool_Ctx& cx, std::string_view path);

struct Dir_Entry {
    std::string name;
    uint64_t ino = 0;
    File_Kind kind = File_Kind::Unknown;
};
// Every entry the system lists for a folder (job-relative), with the kind the folder gives.
base::Result<std::vector<Dir_Entry>, Error> ls_read_dir(Tool_Ctx& cx, std::string_view path);
// The same one entry at a time, handed to `take` with the open folder's descriptor (for
// looking at the entry relative to it); no list is built.
Error each_dir_entry(Tool_Ctx& cx, std::string_view path,
                     const std::function<void(int dir_fd, Dir_Entry&)>& take);
// The birth time (nanoseconds) from statx, job-relative; false when the file system has none.
bool fs_birth_time(Tool_Ctx& cx, std::string_view path, bool follow, int64_t* ns);
// As ls_read_dir without "." and ".."; by_inode sorts by inode number.
base::Result<std::vector<Dir_Entry>, Error> read_entries(Tool_Ctx& cx, std::string_view path,
                                                         bool by_inode);
base::Result<std::string, Error> read_file_all(Tool_Ctx& cx, std::string_view path);
base::Result<Fs_Stat, Error> fs_statfs(Tool_Ctx& cx, std::string_view path);
// The name of a file-system magic number ("tmpfs"), empty when unknown.
std::string_view fs_type_name(uint64_t magic);

// Readers of /proc for the process views; every failure gives an empty result.
std::vector<std::string> proc_list_dir(std::string_view path);
std::string proc_readlink(std::string_view path);
std::string proc_read_text(std::string_view path, size_t limit);

// Starting programs.
struct Process_Desc {
    std::string working_dir;
    std::vector<std::string> command;
    std::vector<std::string> env;                      // empty: the process's own
    int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1; // -1: "/dev/null"
};
base::Result<pid_t, Error> fs_process_start(Tool_Ctx& cx, const Process_Desc& desc);
// Runs a line with /bin/sh -c and returns what it wrote to its standard output.
std::string fs_process_exec(Tool_Ctx& cx, std::string_view command_line);
// Starts argv[0] (looked up on PATH when it has no "/") with the given environment (empty: the
// process's), folder (empty: unchanged) and descriptors (-1: inherited).
bool proc_spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& dir, int in_fd, int out_fd, int err_fd, pid_t* pid);

struct Copy_Result {
    bool done = false;
    int64_t copied = 0;
    Error err; // the failed call's error when not done (none when no kernel copy applied)
};
// Copies from the source's position to its end inside the kernel.
Copy_Result copy_fd_kernel(Tool_Ctx& cx, Stream* src, Stream* dst);

// cp's per-thread settings read by cp_verbose_line.
struct Cp_Settings {
    bool verbose = false;
    bool debug = false;
    std::string note;     // " (backup: NAME)" after a backup, else empty
    bool offload = false; // the last copy went through copy_fd_kernel
};
Cp_Settings& cp_settings();
void cp_verbose_line(Tool_Ctx& cx, std::string_view source, std::string_view dest);

} // namespace kt
