// mediadump's verb table and dispatch: `mediadump VERB ARGS...`; `--help` lists the verbs. A
// new verb is a file with its *_main and a row here, kept in name order.
// Covered by media/tools/test/mediadump_test.py.
#include "media/tools/mediadump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/audio/source.h"
#include "media/audiofile/audiofile.h"
#include "media/mp3/mp3.h"

namespace mediadump {

namespace {

constexpr Verb verbs[] = {
    {"framemd5", "[--decoder own|system] [--strict] FILE",
     "each shown picture's time (ns) and MD5, one a line; --strict stops at damage", framemd5_main},
    {"info", "FILE", "the stream's head, one key=value a line", info_main},
    {"packets", "FILE", "the demuxed packets: track size pts_ns key, one a line", packets_main},
    {"pcm", "[--i32] [--strict] [--seek FRAME] FILE",
     "every sample (from FRAME) as f32 (--i32: read_i32 as s32) little-endian, interleaved, on "
     "standard output; --strict stops at a damaged frame",
     pcm_main},
    {"subs", "FILE", "the subtitle cues: start_ms end_ms text (line breaks as \\n), one a line",
     subs_main},
    {"tags", "FILE", "the tags as key=value lines, then one picture= line a picture", tags_main},
};

constexpr bool sorted() {
    for (size_t i = 1; i < std::size(verbs); ++i)
        if (std::string_view(verbs[i - 1].name) >= std::string_view(verbs[i].name)) return false;
    return true;
}
static_assert(sorted(), "keep the verbs in name order");

void help(FILE* out) {
    std::fprintf(out, "usage: mediadump VERB ARGS...\n\n");
    for (const Verb& v : verbs) std::fprintf(out, "  %-8s %-12s  %s\n", v.name, v.usage, v.summary);
}

// The pipe read into a temporary file: its path, the file (-1: none), and why it could not be
// kept when it could not.
struct Spool {
    std::string path;
    int fd = -1;
    std::string failed;
};
Spool spool;

// Copies the pipe at path into a new unlinked file of TMPDIR (else /tmp); the file, or -1 with
// spool.failed set.
int spool_pipe(const char* path) {
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        spool.failed = std::strerror(errno);
        return -1;
    }
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    const int out = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    static char buf[1 << 16];
    bool ok = out >= 0;
    while (ok) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            spool.failed = std::strerror(errno);
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                spool.failed =
                    std::string("a pipe is kept in a temporary file in ") + dir +
                    " to be read, which failed: " + std::strerror(w < 0 ? errno : ENOSPC);
                ok = false;
            } else {
                done += w;
            }
        }
    }
    if (out < 0)
        spool.failed = std::string("a pipe is kept in a temporary file in ") + dir +
                       " to be read, which could not be made: " + std::strerror(errno);
    ::close(in);
    if (!ok && out >= 0) ::close(out);
    return ok ? out : -1;
}

// Every verb's output is checked once at the end: a full disk is an error, not a shorter
// answer.
bool written() {
    const bool flushed = std::fflush(stdout) == 0;
    return output_ok() && flushed;
}

} // namespace

audio::Error source_open(const char* path, audio::Source* out) {
    *out = {};
    struct stat st {};
    if (::stat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode))
        return audio::source_from_stream(path, base::heap_allocator(), out);
    if (spool.path != path) {
        if (spool.fd >= 0) ::close(spool.fd);
        spool = Spool{path};
        spool.fd = spool_pipe(path);
    }
    if (spool.fd < 0) return audio::Error::Io;
    const int fd = ::fcntl(spool.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return audio::Error::Io;
    return audio::source_from_fd(fd, base::heap_allocator(), out);
}

bool output_ok() {
    static bool told = false;
    if (!std::ferror(stdout)) return true;
    if (!told) {
        told = true;
        std::fprintf(stderr, "mediadump: write error: %s\n", std::strerror(errno ? errno : EIO));
    }
    return false;
}

void tell_passed_over(const char* path, int64_t damaged, int64_t first_ns) {
    if (damaged > 0)
        std::fprintf(stderr, "mediadump: %s: %s passed over, the first after %.3f s\n", path,
                     stretches(damaged).c_str(), double(first_ns) / 1e9);
}

void tell_cut_short(const char* path) {
    std::fprintf(stderr, "mediadump: %s: the file is cut short\n", path);
}

const audiofile::Openers& openers() {
    // MPEG audio through the stream that measures, indexes and seeks it, which the probe's own
    // row hands on while its frames are not decoded.
    static const audiofile::Openers o = [] {
        audiofile::Openers x = audiofile::builtin_openers();
        x.mpeg = mp3::open;
        return x;
    }();
    return o;
}

audio::Audio_Stream* open_sound(const char* path, audio::Error* error,
                                const audiofile::Openers& with) {
    audio::Source src;
    *error = source_open(path, &src);
    audio::Audio_Stream* s = nullptr;
    if (*error == audio::Error::None)
        *error = audiofile::open_source(src, base::heap_allocator(), &s, with);
    if (*error != audio::Error::None)
        std::fprintf(stderr, "mediadump: %s: %s\n", path, open_error(path, *error));
    return s;
}

std::string stretches(int64_t n) {
    return std::to_string(n) + (n == 1 ? " damaged stretch" : " damaged stretches");
}

const char* open_error(const char* path, audio::Error e) {
    if (e == audio::Error::Io && spool.path == path && !spool.failed.empty())
        return spool.failed.c_str();
    if (e == audio::Error::Io) {
        // Without waiting for a pipe's writer: only whether it opens is asked.
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return std::strerror(errno);
        ::close(fd);
    }
    return audio::error_name(e);
}

int usage_error(const Verb_Main verb) {
    for (const Verb& v : verbs)
        if (v.main == verb)
            std::fprintf(stderr, "mediadump: usage: mediadump %s %s\n", v.name, v.usage);
    return 2;
}

} // namespace mediadump

int main(int argc, char** argv) {
    using namespace mediadump;
    if (argc < 2) {
        help(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        help(stdout);
        return written() ? 0 : 1;
    }
    for (const Verb& v : verbs) {
        if (std::strcmp(argv[1], v.name)) continue;
        const int status = v.main(argc - 1, argv + 1);
        return written() ? status : 1;
    }
    std::fprintf(stderr, "mediadump: unknown verb '%s' (mediadump --help lists them)\n", argv[1]);
    return 2;
}
