// Frames from the service, as the network thread acts on them, without a thread or a socket:
// replies to requests in flight (a plain one, a committing upload, a download), events (draining,
// transfer offsets, aborts and ends) and download chunks for a transfer awaiting its end. The
// input is a run of frames: a type byte, a 2-byte big-endian length, the payload. Transfer ids of
// all zeros match the requests' own. Seeds in kivocloud/test/fuzz/kivocloud_frame_fuzz/.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/bytes.h"
#include "kivocloud/loop.h"

namespace {

using namespace kivocloud;

std::string temp_path() {
    static std::string path = [] {
        char tmpl[] = "/tmp/kivocloud-frame-fuzz-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        return std::string(tmpl);
    }();
    return path;
}

Request* upload(bool committing) {
    auto* r = new Request;
    r->op = "doc.update";
    r->upload = new Upload;
    r->upload->spool_path = "/nonexistent/spool";
    r->upload->size = 100000;
    r->upload->committing = committing;
    return r;
}

Request* download() {
    auto* r = new Request;
    r->download = new Download;
    r->download->path = temp_path();
    r->download->size = 100000;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Client client;
    Loop l;
    l.c = &client;
    auto* plain = new Request;
    plain->op = "echo";
    l.in_flight = {plain, upload(true), download(), upload(false)};
    l.uploads = {upload(false)};
    Request* waiting = download();
    if (download_open(waiting->download)) l.awaiting_end = {waiting};
    else l.queue = {waiting};
    size_t at = 0;
    while (at + 3 <= size) {
        uint8_t type = data[at];
        size_t n = base::load_be16(data + at + 1);
        at += 3;
        if (n > size - at) n = size - at;
        loop_frame(l, type, std::string_view(reinterpret_cast<const char*>(data) + at, n));
        at += n;
    }
    loop_stop_all(l);
    poll(&client, nullptr, nullptr);
    return 0;
}
