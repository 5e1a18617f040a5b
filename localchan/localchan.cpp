// Per-user Unix-domain sockets: folder rules, listen/accept/connect with the same-user peer
// check, and whole-run send and receive. Covered by localchan/test/localchan_test.cpp.
#include "localchan/localchan.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/signal_stack.h"

namespace localchan {

namespace {

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

void drop_trailing_slashes(std::string& s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
}

bool fill_address(sockaddr_un& sa, const std::string& path) {
    if (path.size() > path_max || path.find('\0') != std::string::npos) return false;
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.data(), path.size());
    return true;
}

// True when the peer of a connected socket runs as this process's real user.
bool same_user_peer(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == getuid();
}

} // namespace

std::string user_dir(std::string_view program_word) {
    std::string xdg = env_text("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!xdg.empty() && stat(xdg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        drop_trailing_slashes(xdg);
        return xdg + "/" + std::string(program_word);
    }
    std::string uid = std::to_string((unsigned long)getuid());
    std::string tmp = env_text("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    drop_trailing_slashes(tmp);
    std::string dir = tmp + "/" + std::string(program_word) + "-" + uid;
    if (dir.size() > user_dir_max) dir = "/tmp/" + std::string(program_word) + "-" + uid;
    return dir;
}

bool dir_ready(const std::string& path) {
    if (path.empty()) return false;
    (void)mkdir(path.c_str(), 0700); // it may exist already; the checks below decide
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

std::string endpoint(std::string_view name, std::string_view program_word) {
    std::string dir = user_dir(program_word);
    (void)dir_ready(dir); // listen checks the folder again; a client only needs the name
    return dir + "/" + std::string(name) + ".sock";
}

bool listen(Listener& l, const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    if (!dir_ready(path.substr(0, slash))) return false;
    sockaddr_un sa;
    if (!fill_address(sa, path)) return false;

    if (Conn* probe = connect(path)) {
        free(probe);
        return false; // somebody of this user serves the path already
    }
    (void)unlink(path.c_str());

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    mode_t old_mask = umask(077);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    umask(old_mask);
    if (rc != 0 || ::listen(fd, listen_backlog) != 0) {
        close(fd);
        return false;
    }
    (void)chmod(path.c_str(), 0600);
    l.sock = fd;
    l.path = path;
    l.stopping.store(0);
    return true;
}

Conn* accept(Listener& l) {
    while (!l.stopping.load()) {
        int fd = accept4(l.sock, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (l.stopping.load()) {
            close(fd);
            return nullptr;
        }
        if (!same_user_peer(fd)) {
            close(fd);
            continue;
        }
        Conn* c = new Conn;
        c->sock = fd;
        return c;
    }
    return nullptr;
}

void listen_stop(Listener& l) {
    l.stopping.store(1);
    if (l.sock >= 0) shutdown(l.sock, SHUT_RDWR);
    if (l.path.empty()) return;
    if (Conn* c = connect(l.path)) free(c);
}

void listen_free(Listener& l) {
    if (l.sock >= 0) close(l.sock);
    if (!l.path.empty()) unlink(l.path.c_str());
    l.sock = -1;
    l.path.clear();
    l.path.shrink_to_fit();
    l.stopping.store(0);
}

Conn* connect(const std::string& path, int64_t timeout_ms) {
    sockaddr_un sa;
    if (!fill_address(sa, path)) return nullptr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (timeout_ms >= 0) {
        timeval tv{(time_t)(timeout_ms / 1000), (suseconds_t)(timeout_ms % 1000 * 1000)};
        if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1; // 0 would mean no limit
        (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || !same_user_peer(fd)) {
        close(fd);
        return nullptr;
    }
    Conn* c = new Conn;
    c->sock = fd;
    return c;
}

bool send(Conn& c, const void* data, size_t n) {
    std::lock_guard<std::mutex> hold(c.send_lock);
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        if (c.closed.load()) return false;
        ssize_t w = ::send(c.sock, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

bool recv_exact(Conn& c, void* buf, size_t n, int64_t timeout_ms) {
    int64_t start = base::monotonic_ns() / base::ns_per_ms;
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        if (c.closed.load()) return false;
        if (timeout_ms >= 0) {
            int64_t left = timeout_ms - (base::monotonic_ns() / base::ns_per_ms - start);
            if (left < 0) return false;
            pollfd pfd{c.sock, POLLIN, 0};
            int pr = poll(&pfd, 1, (int)std::min<int64_t>(left, 1 << 30));
            if (pr < 0) {
                if (errno == EINTR) continue; // the closed check above runs first
                return false;
            }
            if (pr == 0) return false;
        }
        ssize_t r = recv(c.sock, p, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

void hangup(Conn& c) {
    if (c.closed.exchange(1) == 0 && c.sock >= 0) shutdown(c.sock, SHUT_RDWR);
}

void free(Conn* c) {
    if (!c) return;
    hangup(*c);
    if (c->sock >= 0) close(c->sock);
    delete c;
}

namespace {

// Handlers that end tell the accept thread, which may wait for one to leave. Shared with every
// handler thread, so a handler's last words reach it after the loop's record may be gone.
struct Leaving {
    std::mutex lock;
    std::condition_variable left;
};

struct Handler_Start {
    Accept_Loop* loop;
    Conn* conn;
    std::shared_ptr<Leaving> leaving;
};

void* handler_thread(void* arg) {
    Handler_Start start = std::move(*static_cast<Handler_Start*>(arg));
    delete static_cast<Handler_Start*>(arg);
    start.loop->handler(start.loop->user, start.conn);
    {
        std::lock_guard<std::mutex> held(start.leaving->lock);
        start.loop->running.fetch_sub(1); // the loop's record may go from here on
    }
    start.leaving->left.notify_all();
    return nullptr;
}

// Whether a new connection gets a handler. Full, the server may hang up a handler that has not
// heard its client yet to take this one. At most as many handlers as the cap are not hung up,
// so while twice the cap run, those hung up are on their way out: the loop waits for one.
bool room_for(Accept_Loop& loop, Leaving& leaving) {
    for (;;) {
        const int32_t running = loop.running.load();
        if (running < loop.max_running) return true;
        if (running < 2 * loop.max_running) return loop.make_room && loop.make_room(loop.user);
        std::unique_lock<std::mutex> held(leaving.lock);
        leaving.left.wait(held, [&loop] { return loop.running.load() < 2 * loop.max_running; });
    }
}

} // namespace

void accept_main(Accept_Loop& loop) {
    base::Signal_Stack signal_stack;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto leaving = std::make_shared<Leaving>();
    while (Conn* c = accept(*loop.listener)) {
        if (!room_for(loop, *leaving)) {
            free(c);
            continue;
        }
        loop.running.fetch_add(1);
        // Counted by the server before the next connection asks for room.
        if (loop.admitted) loop.admitted(loop.user, c);
        auto* start = new Handler_Start{&loop, c, leaving};
        pthread_t th;
        if (pthread_create(&th, &attr, handler_thread, start) != 0) {
            // No thread could be made: the handler runs here on the connection hung up, which
            // ends it at once (the client sees its connection closed).
            hangup(*c);
            handler_thread(start);
        }
    }
    pthread_attr_destroy(&attr);
}

} // namespace localchan
