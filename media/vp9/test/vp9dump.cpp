// vp9dump: a test program that runs the decoder over an IVF file and prints what it read.
//   vp9dump headers FILE.ivf    per frame: pts, the result and the parsed header fields
//   vp9dump framemd5 FILE.ivf   per shown picture: pts and the MD5 of its visible rows
// The status is 1 when any frame was damaged or refused (the first and the count go to stderr).
// Options: --threads N (pool threads; 0 decodes on the calling thread). Covered by
// test/stream_test.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "media/vp9/test/ivf.h"

int main(int argc, char** argv) {
    int64_t threads = 3;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--threads") == 0) {
        threads = std::atoll(argv[arg + 1]);
        arg += 2;
    }
    if (argc - arg != 2 ||
        (std::strcmp(argv[arg], "headers") != 0 && std::strcmp(argv[arg], "framemd5") != 0)) {
        std::fprintf(stderr, "usage: vp9dump [--threads N] headers|framemd5 FILE.ivf\n");
        return 2;
    }
    bool headers = std::strcmp(argv[arg], "headers") == 0;
    vp9::test::Ivf_File file;
    std::string error;
    if (!vp9::test::ivf_read(argv[arg + 1], file, error)) {
        std::fprintf(stderr, "vp9dump: %s\n", error.c_str());
        return 1;
    }
    auto dec = std::make_unique<vp9::Vp9_Decoder>();
    vp9::init(*dec, base::heap_allocator());
    dec->thread_count = threads;
    int64_t refused = 0;
    for (const vp9::test::Ivf_Frame& f : file.frames) {
        vp9::Vp9_Picture pic;
        vp9::Vp9_Result r = vp9::decode_frame(*dec, f.data.data(), int64_t(f.data.size()), pic);
        if (r != vp9::Vp9_Result::Ok && refused++ == 0)
            std::fprintf(stderr, "vp9dump: frame at pts %lld: %s\n", static_cast<long long>(f.pts),
                         vp9::result_name(r));
        if (headers) {
            std::printf("pts=%lld result=%s %s\n", static_cast<long long>(f.pts),
                        vp9::result_name(r), vp9::test::header_line(*dec).c_str());
        } else if (r == vp9::Vp9_Result::Ok && pic.shown && pic.width > 0) {
            std::printf("%lld %s\n", static_cast<long long>(f.pts),
                        vp9::test::picture_md5(pic).c_str());
        }
    }
    vp9::destroy(*dec);
    // Any frame damaged or refused fails the run (its pictures are not what was coded).
    if (refused > 0)
        std::fprintf(stderr, "vp9dump: %lld frames damaged or refused\n",
                     static_cast<long long>(refused));
    return refused > 0 ? 1 : 0;
}
