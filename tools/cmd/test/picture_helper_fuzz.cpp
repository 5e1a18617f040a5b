// Fuzz target: the picture helper's request loop over a buffer, as `kivotool --picture-helper`
// serves its standard input once locked in (the lock-in itself is left out): frames read one by
// one, each decoded and answered, until one breaks a rule. No crash, no read past the input.
// The caps are the helper's with the data cut to 1 MiB, so that the fuzzer's memory limit is not
// spent on the frames that announce a gigabyte.
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sandbox/picture.h"
#include "sandbox/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int in = memfd_create("frames", MFD_CLOEXEC);
    if (in < 0) return 0;
    if (size && !sandbox::write_all(in, data, size)) {
        close(in);
        return 0;
    }
    lseek(in, 0, SEEK_SET);
    constexpr uint64_t data_cap = uint64_t(1) << 20;
    const sandbox::Request_Caps caps = {data_cap + sandbox::max_text + 288, data_cap};
    sandbox::Request req;
    while (sandbox::read_request(in, caps, &req)) {
        sandbox::Answer a = sandbox::picture_request(req);
        int64_t w = 0, h = 0;
        if (a.status == sandbox::Status::Ok) (void)sandbox::picture_answer_valid(a, &w, &h);
        sandbox::write_answer(sink, a.status, a.flag, a.data, a.text);
    }
    close(in);
    return 0;
}
