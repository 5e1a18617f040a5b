// Fuzz target over the session host's message reader: the input is what a window sends, a run
// of LENGTH-prefixed messages, read as the client reader reads them and handed to the request
// handler. The window holds one session without a program (id 1), so session requests act on
// a real terminal; Create requests are only read, never started. Answers go to a descriptor
// that is no socket, so sending them fails and the window is marked closed, as a window that
// went away would be.
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "localchan/localchan.h"
#include "term/host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    term::Session_Host h;
    term::Host_Client c;
    c.host = &h;
    c.conn = new localchan::Conn;
    c.conn->sock = open("/dev/null", O_WRONLY | O_CLOEXEC);
    term::Session_Config cfg;
    cfg.bare = true;
    cfg.cols = 20;
    cfg.rows = 5;
    auto* hs = new term::Host_Session;
    hs->id = 1;
    hs->keep = data && size > 0 && (data[0] & 1);
    hs->session = term::session_start(cfg).session;
    hs->owner = &c;
    h.sessions[1] = hs;
    h.next_id = 2;

    size_t at = 0;
    while (size - at >= 4) {
        uint32_t len;
        std::memcpy(&len, data + at, 4);
        at += 4;
        if (len == 0 || len > term::wire_length_max || len > size - at) break;
        uint8_t kind = data[at];
        bool keep;
        if (kind == 2) {
            term::Wire_Reader r = term::wire_reader(data + at + 1, len - 1);
            uint32_t request;
            term::Session_Config made;
            keep = term::host_create_read(r, &request, &made);
        } else {
            keep = term::host_handle(h, c, kind, data + at + 1, len - 1);
        }
        at += len;
        if (!keep) break;
    }
    for (auto& [id, s] : h.sessions) term::host_session_free(s, true);
    h.sessions.clear();
    localchan::free(c.conn);
    term::wire_buf_free(c.answer_buf);
    term::wire_buf_free(c.frame_buf);
    base::array_free(c.batch);
    return 0;
}
