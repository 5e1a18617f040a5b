// `mediadump tags FILE`: the tags of the sound as key=value lines in file order, then one
// "picture=TYPE MIME BYTES DESCRIPTION" line a picture. A file whose sound is not opened here
// (a coding not decoded, Matroska and MP4 video) has its container's tags read instead.
// Covered by media/tools/test/tags_test.py.
#include <cstdio>

#include "media/audio/audio.h"
#include "media/audio/source.h"
#include "media/audiofile/audiofile.h"
#include "media/tags/tags.h"
#include "media/tools/mediadump.h"

namespace mediadump {

namespace {

void print(const audio::Metadata& m) {
    for (const audio::Metadata_Tag& t : m.tags) {
        std::fwrite(t.key.data, 1, size_t(t.key.len), stdout);
        std::fputc('=', stdout);
        std::fwrite(t.value.data, 1, size_t(t.value.len), stdout);
        std::fputc('\n', stdout);
    }
    for (const audio::Metadata_Picture& p : m.pictures)
        std::printf("picture=%u %.*s %lld %.*s\n", p.picture_type, int(p.mime.len),
                    reinterpret_cast<const char*>(p.mime.data), (long long)p.data.len,
                    int(p.description.len), reinterpret_cast<const char*>(p.description.data));
}

} // namespace

int tags_main(int argc, char** argv) {
    if (argc != 2) return usage_error(tags_main);
    const base::Allocator heap = base::heap_allocator();
    audio::Source src;
    audio::Error e = source_open(argv[1], &src);
    audio::Audio_Stream* s = nullptr;
    if (e == audio::Error::None) e = audiofile::open_source(src, heap, &s, openers());
    if (e == audio::Error::None) {
        print(s->metadata);
        audio::stream_destroy(s);
        return 0;
    }
    if (e == audio::Error::Not_Recognised || e == audio::Error::Unsupported_Codec) {
        audio::Metadata m;
        audio::metadata_init(m, heap);
        audio::Source again; // the opener has destroyed the first
        audio::Error c = source_open(argv[1], &again);
        if (c == audio::Error::None) c = tags::read_container_tags(again, m);
        audio::source_destroy(again);
        if (c == audio::Error::None) {
            print(m);
            audio::metadata_destroy(m);
            return 0;
        }
        audio::metadata_destroy(m);
    }
    std::fprintf(stderr, "mediadump: %s: %s\n", argv[1], open_error(argv[1], e));
    return 1;
}

} // namespace mediadump
