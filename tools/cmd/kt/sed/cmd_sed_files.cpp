// The files of the stream editor besides its output: w files shared by name, R files loaded
// whole, the inputs opened one by one, and editing in place. An edit goes to a temporary file
// made beside its file (created exclusively, readable by its owner only until it is complete),
// which takes the file's mode, owner, ACLs and extended attributes and replaces the file only
// after every write and the close succeeded; any failure leaves the file as it was.
// Rows in tools/cmd/test/sed_test.cpp.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/sed/cmd_sed.h"

namespace kt::sed {

namespace {

constexpr size_t Out_File_Flush = 65536;
constexpr size_t Ip_Flush = 262144;

std::string err_str(Error e) { return std::string(err_text(e)); }

// Writes everything; the error of the first failed write.
Error write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return sys_err(errno);
        }
        bytes.remove_prefix(size_t(n));
    }
    return {};
}

bool read_stream_whole(Tool_Ctx& cx, Stream* st, std::string& out) {
    auto r = read_whole(cx, st, cx.alloc);
    if (!r) return false;
    out.assign(r->data(), r->size());
    base::mem_free(cx.alloc, const_cast<char*>(r->data()), r->size());
    return true;
}

std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Whether two paths name the same entry of the same folder (not merely the same file, as a hard
// link would).
bool same_entry(Tool_Ctx& cx, const std::string& a, const std::string& b) {
    auto base = [](const std::string& p) {
        size_t slash = p.rfind('/');
        return slash == std::string::npos ? p : p.substr(slash + 1);
    };
    if (base(a) != base(b)) return false;
    auto da = fs_realpath(cx, dir_of(a)), db = fs_realpath(cx, dir_of(b));
    return da && db && *da == *db;
}

std::string random_tag() {
    static thread_local uint64_t counter = 0;
    counter++;
    uint64_t x = (uint64_t(getpid()) * 0x9E3779B97F4A7C15ull) ^ (counter * 0xBF58476D1CE4E5B9ull) ^
                 uint64_t(uintptr_t(&counter));
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string tag;
    for (int i = 0; i < 6; i++) {
        tag += alphabet[x % 62];
        x /= 62;
    }
    return tag;
}

// Extended attributes (ACLs among them) of one descriptor copied to another; attributes the
// target refuses are left out, as a copy across file systems would.
void copy_xattrs(int from, int to) {
    ssize_t n = flistxattr(from, nullptr, 0);
    if (n <= 0) return;
    std::string names(size_t(n), '\0');
    n = flistxattr(from, names.data(), names.size());
    if (n <= 0) return;
    std::string value;
    for (size_t i = 0; i < size_t(n);) {
        const char* name = names.data() + i;
        i += strlen(name) + 1;
        ssize_t v = fgetxattr(from, name, nullptr, 0);
        if (v < 0) continue;
        value.resize(size_t(v));
        v = fgetxattr(from, name, value.data(), value.size());
        if (v < 0) continue;
        fsetxattr(to, name, value.data(), size_t(v), 0);
    }
}

// The end of a chain of symbolic links from `name`, or `name` itself after 40 links.
std::string follow_links(Tool_Ctx& cx, const std::string& name) {
    std::string cur = name;
    for (int i = 0; i < 40; i++) {
        auto st = fs_stat(cx, cur, false);
        if (!st || st->kind != File_Kind::Symlink) return cur;
        auto target = fs_read_link(cx, cur);
        if (!target) return cur;
        if (!target->empty() && (*target)[0] == '/') {
            cur = *target;
        } else {
            size_t slash = cur.rfind('/');
            cur = slash == std::string::npos ? *target : cur.substr(0, slash + 1) + *target;
        }
    }
    return name;
}

void ip_flush(Sed& s) {
    In_Place& ip = s.ip;
    if (!ip.write_error && !ip.buffer.empty()) ip.write_error = write_fd(ip.temp.fd(), ip.buffer);
    ip.buffer.clear();
}

} // namespace

In_Place::~In_Place() {
    // A run ended before the edit was complete: its temporary file goes, the file stays.
    if (active) {
        temp.close();
        fs_unlink_at(*cx, temp_path, false);
    }
}

Out_File* open_out(Tool_Ctx& cx, Sed& s, const std::string& name) {
    auto it = s.out_files.find(name);
    if (it != s.out_files.end()) return it->second.get();
    auto f = std::make_unique<Out_File>();
    f->name = name;
    if (name == "/dev/stdout") {
        f->kind = Out_File::Stdout;
    } else if (name == "/dev/stderr") {
        f->kind = Out_File::Stderr;
    } else {
        auto h = fs_open(cx, name, Open_Write | Open_Create | Open_Truncate, 0666);
        if (!h) {
            fail(cx, "couldn't open file %s: %s", name.c_str(), err_str(h.error()).c_str());
            finish(cx, 4);
        }
        f->file = std::move(*h);
    }
    Out_File* p = f.get();
    s.out_files[name] = std::move(f);
    return p;
}

// Every line written gets the separator, also a last line that came without one.
void write_out(Tool_Ctx& cx, Sed& s, Out_File* f, std::string_view text) {
    std::string_view sep(&s.separator, 1);
    switch (f->kind) {
    case Out_File::Stdout:
        out_bytes(cx, text);
        out_bytes(cx, sep);
        break;
    case Out_File::Stderr: {
        std::string line(text);
        line.append(sep);
        out_write_all(cx, &cx.err, line);
        break;
    }
    case Out_File::File:
        f->buffer.append(text).append(sep);
        if (f->buffer.size() > Out_File_Flush || s.unbuffered) {
            write_fd(f->file.fd(), f->buffer);
            f->buffer.clear();
        }
        break;
    }
}

void close_outs(Sed& s) {
    for (auto& [name, f] : s.out_files) {
        if (f->kind != Out_File::File) continue;
        if (!f->buffer.empty()) write_fd(f->file.fd(), f->buffer);
        f->buffer.clear();
        f->file.close();
    }
}

Read_File* r_file(Tool_Ctx& cx, Sed& s, const std::string& name) {
    auto it = s.read_files.find(name);
    if (it != s.read_files.end()) return it->second.get();
    auto f = std::make_unique<Read_File>();
    if (name == "-" || name == "/dev/stdin") {
        f->loaded = read_stream_whole(cx, &cx.in, f->content);
    } else if (auto h = fs_open(cx, name, Open_Read, 0)) {
        f->loaded = read_stream_whole(cx, h->stream(), f->content);
    }
    Read_File* p = f.get();
    s.read_files[name] = std::move(f);
    return p;
}

void ip_emit(Sed& s, std::string_view bytes) {
    s.ip.buffer.append(bytes);
    if (s.ip.buffer.size() >= Ip_Flush) ip_flush(s);
}

bool next_input(Tool_Ctx& cx, Sed& s) {
    while (s.next_index < s.inputs.size()) {
        std::string name = s.inputs[s.next_index++];
        if (name == "-") {
            if (s.in_place) {
                fail(cx, "can't read -: No such file or directory");
                s.status = 2;
                continue;
            }
            s.input_file = File_Handle();
            s.input = &cx.in;
        } else if (s.in_place) {
            auto st = fs_stat(cx, name, true);
            if (!st) {
                fail(cx, "can't read %s: %s", name.c_str(), err_str(st.error()).c_str());
                s.status = 2;
                continue;
            }
            std::string path = name;
            if (s.follow_symlinks && st->kind == File_Kind::Regular) path = follow_links(cx, name);
            if (st->kind != File_Kind::Regular) {
                fail(cx, "couldn't edit %s: not a regular file", name.c_str());
                s.status = 4;
                continue;
            }
            auto h = fs_open(cx, path, Open_Read, 0);
            if (!h) {
                fail(cx, "can't read %s: %s", name.c_str(), err_str(h.error()).c_str());
                s.status = 2;
                continue;
            }
            std::string dir = dir_of(path);
            std::string prefix = dir == "." && path.find('/') == std::string::npos ? "" : dir + "/";
            bool made = false;
            for (int attempt = 0; attempt < 100 && !made; attempt++) {
                std::string tname = "sed" + random_tag();
                // Owner-only until the edit is complete; the file's own mode is set then.
                auto t =
                    fs_open(cx, prefix + tname, Open_Write | Open_Create | Open_Exclusive, 0600);
                if (t) {
                    s.ip.temp = std::move(*t);
                    s.ip.temp_path = prefix + tname;
                    made = true;
                } else if (t.error() != sys_err(EEXIST)) {
                    fail(cx, "couldn't open temporary file %s: %s", tname.c_str(),
                         err_str(t.error()).c_str());
                    break;
                }
            }
            if (!made) {
                s.status = 4;
                continue;
            }
            // Owner (where permitted), extended attributes and ACLs while the file is open.
            int tfd = s.ip.temp.fd();
            if (fchown(tfd, st->uid, st->gid) != 0) (void)!fchown(tfd, uid_t(-1), st->gid);
            copy_xattrs(h->fd(), tfd);
            auto fst = stream_stat(h->stream());
            s.ip.st = fst ? *fst : *st;
            s.ip.perm = s.ip.st.perm & 07777;
            s.ip.path = path;
            s.ip.active = true;
            s.ip.cx = &cx;
            s.ip.write_error = {};
            s.ip.buffer.clear();
            s.ip.buffer.reserve(Ip_Flush);
            s.input_file = std::move(*h);
            s.input = s.input_file.stream();
        } else {
            auto h = fs_open(cx, name, Open_Read, 0);
            if (!h) {
                fail(cx, "can't read %s: %s", name.c_str(), err_str(h.error()).c_str());
                s.status = 2;
                continue;
            }
            auto st = stream_stat(h->stream());
            if (st && st->kind == File_Kind::Directory) {
                fail(cx, "read error on %s: Is a directory", name.c_str());
                finish(cx, 4);
            }
            s.input_file = std::move(*h);
            s.input = s.input_file.stream();
        }
        s.input_name = name;
        s.rstart = s.rend = s.rscanned = 0;
        s.input_ended = false;
        return true;
    }
    return false;
}

void ip_finish(Tool_Ctx& cx, Sed& s) {
    In_Place& ip = s.ip;
    s.missing_newline = false;
    if (!ip.active) return;
    ip_flush(s);
    // The owner and attributes were copied when the file was made; the mode comes last, as a
    // change of owner clears the set-id bits.
    fchmod(ip.temp.fd(), ip.perm);
    Error err = ip.write_error;
    int tfd = ip.temp.release();
    if (::close(tfd) != 0 && !err) err = sys_err(errno);
    if (err) {
        fail(cx, "couldn't write %s: %s", ip.temp_path.c_str(), err_str(err).c_str());
        fs_unlink_at(cx, ip.temp_path, false);
        ip.active = false;
        s.status = 4;
        return;
    }
    std::string backup;
    if (!s.backup_suffix.empty()) {
        const std::string& suf = s.backup_suffix;
        if (suf.find('*') != std::string::npos) {
            size_t slash = ip.path.rfind('/');
            std::string base = slash == std::string::npos ? ip.path : ip.path.substr(slash + 1);
            for (char c : suf) {
                if (c == '*') backup += base;
                else backup += c;
            }
            if (backup.find('/') == std::string::npos && slash != std::string::npos)
                backup = ip.path.substr(0, slash + 1) + backup;
        } else {
            backup = ip.path + suf;
        }
        // A backup name that spells the edited file's own entry ("*", "./*") makes no backup:
        // removing it would remove the file itself, and then nothing would be left to rename.
        if (same_entry(cx, backup, ip.path)) backup.clear();
    }
    if (!backup.empty()) {
        fs_remove(cx, backup);
        if (Error e = fs_rename(cx, ip.path, backup)) {
            // Without its backup the file is not replaced: both stay as they were.
            fail(cx, "cannot rename %s: %s", ip.path.c_str(), err_str(e).c_str());
            fs_unlink_at(cx, ip.temp_path, false);
            ip.active = false;
            s.status = 4;
            return;
        }
    }
    if (Error e = fs_rename(cx, ip.temp_path, ip.path)) {
        fail(cx, "cannot rename %s: %s", ip.temp_path.c_str(), err_str(e).c_str());
        fs_unlink_at(cx, ip.temp_path, false);
        if (!backup.empty()) fs_rename(cx, backup, ip.path);
        s.status = 4;
    }
    ip.active = false;
}

} // namespace kt::sed
