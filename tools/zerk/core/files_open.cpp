// Files a script keeps open: open_file gives a "$file" handle into a process-wide registry that
// only grows, and write, read_all and close work on it. Entry points b_open_file (handlers.h)
// and the file side of write, read_all and close (files.h); covered by
// tools/zerk/test/files_test.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/files.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"

namespace zerk_core {

namespace {

// One record per successful open_file. The scripts hold only its number, never this struct, so fd
// and closed are shared by every handle that carries the same number.
struct Open_File {
    int fd;
    char mode; // 'r', 'w' or 'a'
    bool closed;
};

// Records are appended and never removed, so a handle's number keeps meaning the same file in
// every machine of the process.
struct Open_Files {
    std::mutex lock;
    // Holds pointers, so a push_back that moves the array leaves the records where they are:
    // file_of can go on using a record after it has let go of the lock.
    std::vector<Open_File*> list;
};
Open_Files& open_files() {
    // Allocated once and never deleted, so no destructor runs at process exit while another thread
    // may still look up a file.
    static Open_Files* r = new Open_Files;
    return *r;
}

// Points into the map's own entries, so the result must be read before the map is changed. Null
// means the value is not a map or has no "$file" key.
const Value* file_key(Value v) {
    if (!is_map(v)) return nullptr;
    Map_Obj* m = as_map(v);
    for (int64_t i = 0; i < m->used; ++i) {
        const Map_Entry& e = m->entries[i];
        // A removed entry keeps its slot, marked k_removed, and still counts in used, so the
        // marker is tested before the key is read as text.
        if (e.key != k_removed && is_text(e.key) && text_view(e.key) == "$file") return &e.val;
    }
    return nullptr;
}

Open_File* file_of(Vm* vm, const char* name, Value handle) {
    const Value* at = file_key(handle);
    // A missing or non-integer number becomes -1, which fails the range test below and ends in the
    // same "no such file" error as a number past the list.
    int64_t i = at && is_int(*at) ? int_of(*at) : -1;
    Open_File* f = nullptr;
    {
        Open_Files& r = open_files();
        std::lock_guard<std::mutex> hold(r.lock);
        if (i >= 0 && i < int64_t(r.list.size())) f = r.list[size_t(i)];
    }
    if (!f) set_err(vm, "%s: no such file", {name});
    else if (f->closed) set_err(vm, "%s: this file is closed", {name});
    return f && !f->closed ? f : nullptr;
}

} // namespace

bool is_file_handle(Value v) { return file_key(v) != nullptr; }

Value b_open_file(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "open_file", n, 2, 2)) return k_nil;
    if (!need_text(vm, "open_file", args[1]) || !need_text(vm, "open_file", args[0])) return k_nil;
    std::string path(text_view(args[0]));
    std::string_view mode = text_view(args[1]);
    int flags = mode == "r"   ? O_RDONLY
                : mode == "w" ? O_WRONLY | O_CREAT | O_TRUNC
                : mode == "a" ? O_WRONLY | O_CREAT | O_APPEND
                              : -1;
    if (flags < 0) {
        set_err(vm, "open_file: the mode is \"r\", \"w\" or \"a\", not %q", {mode});
        return k_nil;
    }
    // O_CLOEXEC keeps the descriptor out of programs the process starts, O_NOCTTY stops a terminal
    // from becoming the controlling one, and the umask still narrows 0666.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        set_err(vm, "open_file: can't open %s: %s", {path, failure_word(errno)});
        return k_nil;
    }
    int64_t index;
    {
        Open_Files& r = open_files();
        std::lock_guard<std::mutex> hold(r.lock);
        r.list.push_back(new Open_File{fd, mode[0], false});
        // Taken under the same lock as the push, or another thread's push could come between and
        // shift the number. With 3 records in the list, the new one gets 3.
        index = int64_t(r.list.size()) - 1;
    }
    Map_Obj* m = map_new(vm);
    map_set_text_key(vm, m, "$file", make_int(vm, index));
    map_set_text_key(vm, m, "path", text_new(vm, path));
    return obj_value(m);
}

Value file_write(Vm* vm, Value* args, int n) {
    if (!need_text(vm, "write", args[1])) return k_nil;
    Open_File* f = file_of(vm, "write", args[0]);
    if (!f) return k_nil;
    if (f->mode == 'r') {
        set_err(vm, "write: this file was opened to read (\"r\")");
        return k_nil;
    }
    std::string_view bytes = text_view(args[1]);
    // write may take only part: if it takes 4 of 10 bytes, the loop goes on with the other 6. An
    // error midway leaves the earlier bytes in the file.
    while (!bytes.empty()) {
        ssize_t w = ::write(f->fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            set_err(vm, "write: %s", {failure_word(w < 0 ? errno : EIO)});
            return k_nil;
        }
        bytes.remove_prefix(size_t(w));
    }
    return k_nil;
}

Value file_read_all(Vm* vm, Value* args, int n) {
    Open_File* f = file_of(vm, "read_all", args[0]);
    if (!f) return k_nil;
    if (f->mode != 'r') {
        set_err(vm, "read_all: this file was opened to write");
        return k_nil;
    }
    Text_Build b;
    size_t len = 0;
    for (;;) {
        // Leaves at least 65536 free bytes before each read. With cap 65536 and len 1, only 65535
        // are free, so cap doubles to 131072. A full buffer would ask for 0 bytes, and the 0
        // returned would pass for the end of the file.
        if (b.cap - len < 65536) text_build_reserve(b, b.cap ? 2 * b.cap : 65536);
        ssize_t got = ::read(f->fd, text_build_bytes(b) + len, b.cap - len);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            text_build_free(b);
            set_err(vm, "read_all: %s", {failure_word(errno)});
            return k_nil;
        }
        if (got == 0) break;
        len += size_t(got);
    }
    return text_build_finish(vm, b, len);
}

Value file_close(Vm* vm, Value* args, int n) {
    Open_File* f = file_of(vm, "close", args[0]);
    if (!f) return k_nil;
    ::close(f->fd);
    // The system may give the same descriptor number to the next file opened, so this mark is what
    // stops an old handle from reaching that file.
    f->closed = true;
    return k_nil;
}

} // namespace zerk_core
