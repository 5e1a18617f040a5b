// mediadump's verb table and dispatch: `mediadump VERB ARGS...`; `--help` lists the verbs. A
// new verb is a file with its *_main and a row here, kept in name order.
// Covered by media/tools/test/mediadump_test.py.
#include "media/tools/mediadump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// Every verb's output is checked once at the end: a full disk is an error, not a shorter
// answer.
bool written() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "mediadump: write error: %s\n", std::strerror(errno ? errno : EIO));
    return false;
}

} // namespace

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
    *error = audio::source_from_stream(path, base::heap_allocator(), &src);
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
    if (e == audio::Error::Io) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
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
