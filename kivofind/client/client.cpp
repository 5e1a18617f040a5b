// The file-search service's client and its frames. See client.h.
#include "kivofind/client/client.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace proto {

// Every frame starts here: w_finish later overwrites the first four bytes, so they must be in
// place before any field is added. Clearing first lets one writer build several frames in turn.
void w_init(Proto_Writer& w, uint8_t type) {
    w.buf.clear();
    w.buf.reserve(4096);
    w.buf.append(4, '\0');
    w.buf += char(type);
}

void w_u8(Proto_Writer& w, uint8_t v) { w.buf += char(v); }
// Shifting puts the low byte first whatever the machine's own byte order: 400 (0x0190) goes out as
// 0x90, 0x01.
void w_u16(Proto_Writer& w, uint16_t v) {
    for (int i = 0; i < 2; i++) w.buf += char(v >> (8 * i));
}
void w_u32(Proto_Writer& w, uint32_t v) {
    for (int i = 0; i < 4; i++) w.buf += char(v >> (8 * i));
}
// Adds no length of its own; the caller writes one first, as query does with its u16.
void w_bytes(Proto_Writer& w, std::string_view bytes) { w.buf += bytes; }

std::string w_finish(Proto_Writer& w) {
    // The length counts the type byte and the body but not itself. A Hello with two u16 fields
    // fills 9 bytes of buffer, so its length is 5.
    uint32_t len = uint32_t(w.buf.size() - 4);
    for (int i = 0; i < 4; i++) w.buf[size_t(i)] = char(len >> (8 * i));
    return std::move(w.buf);
}

namespace {

// All reads go through here. `at` never passes the end of the body, so the subtraction cannot
// wrap, and comparing what is left with n avoids an overflow that at + n could have.
uint64_t read_le(Proto_Reader& r, size_t n) {
    if (!r.ok || r.body.size() - r.at < n) {
        r.ok = false;
        // Moving to the end makes at_end() true after a failure too, so a caller that wants the
        // body used up exactly must test ok as well.
        r.at = r.body.size();
        return 0;
    }
    uint64_t v = 0;
    // The step through uint8_t matters where char is signed: a byte such as 0x88 would otherwise
    // widen to a negative number and set all the higher bits.
    for (size_t i = 0; i < n; i++) v |= uint64_t(uint8_t(r.body[r.at + i])) << (8 * i);
    r.at += n;
    return v;
}

// The text is a view into the body, not a copy. For a frame from read_frame it lasts only until
// the next frame is read into the same buffer.
std::string_view read_text(Proto_Reader& r, size_t len_bytes) {
    size_t n = size_t(read_le(r, len_bytes));
    if (!r.ok || r.body.size() - r.at < n) {
        r.ok = false;
        r.at = r.body.size();
        return {};
    }
    std::string_view t = r.body.substr(r.at, n);
    r.at += n;
    return t;
}

} // namespace

uint8_t Proto_Reader::r_u8() { return uint8_t(read_le(*this, 1)); }
uint16_t Proto_Reader::r_u16() { return uint16_t(read_le(*this, 2)); }
uint32_t Proto_Reader::r_u32() { return uint32_t(read_le(*this, 4)); }
uint64_t Proto_Reader::r_u64() {
    // The low half is read in a statement of its own because C++ does not fix the order in which
    // the two sides of | are evaluated.
    uint64_t low = r_u32();
    return low | uint64_t(r_u32()) << 32;
}
std::string_view Proto_Reader::r_str8() { return read_text(*this, 1); }
std::string_view Proto_Reader::r_str16() { return read_text(*this, 2); }

} // namespace proto

namespace client {

namespace {

bool send_all(int fd, const std::string& b) {
    for (size_t at = 0; at < b.size();) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an ordinary error instead of a SIGPIPE that could end the process.
        ssize_t w = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        at += size_t(w);
    }
    return true;
}

bool read_exact(int fd, char* p, size_t n) {
    for (size_t got = 0; got < n;) {
        ssize_t k = ::read(fd, p + got, n - got);
        if (k < 0 && errno == EINTR) continue;
        // Zero means the peer ended the stream, which is a failure here even when part of the n
        // bytes has come in.
        if (k <= 0) return false;
        got += size_t(k);
    }
    return true;
}

} // namespace

bool read_frame(Service_Client& c, uint8_t& type, std::string_view& body) {
    type = 0;
    body = {};
    char head[4];
    if (!read_exact(c.fd, head, 4)) return false;
    uint32_t len = 0;
    for (int i = 0; i < 4; i++) len |= uint32_t(uint8_t(head[i])) << (8 * i);
    // Tested before the resize, so a wrong length cannot ask for gigabytes. The least is 1 because
    // the type byte is counted; that gives an empty body.
    if (len < 1 || len > frame_max) return false;
    c.buf.resize(len);
    if (!read_exact(c.fd, c.buf.data(), len)) return false;
    type = uint8_t(c.buf[0]);
    // The view is made before substr: std::string's own substr would return a temporary copy and
    // leave body pointing at freed memory.
    body = std::string_view(c.buf).substr(1);
    return true;
}

bool connect_once(Service_Client& c, std::string& error, std::string_view socket_path) {
    error.clear();
    sockaddr_un addr{};
    // A path as long as the field is refused too, since the zeroed address must keep a final zero
    // byte after it.
    if (socket_path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
    c.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return false;
    c.buf.reserve(65536);
    proto::Proto_Writer w;
    proto::w_init(w, Msg_Hello);
    proto::w_u16(w, 1);
    proto::w_u16(w, 0);
    uint8_t type;
    std::string_view body;
    // Each step runs only if the one before it worked. type has no value until read_frame has run,
    // so the branches below test ok first.
    bool ok = connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              send_all(c.fd, proto::w_finish(w)) && read_frame(c, type, body);
    if (ok && type == Msg_Welcome) {
        proto::Proto_Reader r{body};
        // Fields nobody keeps are still read, to move on to the next ones. The failure flag
        // sticks, so one test of ok after the last field covers them all.
        r.r_u16();
        r.r_u32();
        c.welcome_value = r.r_u64();
        c.welcome_number = r.r_u32();
        c.welcome_flag = r.r_u8();
        if (r.ok) return true;
    } else if (ok && type == Msg_Error) {
        proto::Proto_Reader r{body};
        r.r_u32();
        std::string_view m = r.r_str16();
        // Copied out, because the view points into c.buf, which close replaces below.
        if (r.ok) error.assign(m);
    }
    close(c);
    return false;
}

bool read_owners(Service_Client& c, proto::Proto_Reader& r) {
    uint16_t count = r.r_u16();
    for (uint32_t i = 0; i < count && r.ok; i++) {
        // The high half comes first in this key, the reverse of r_u64, so the halves are read one
        // by one.
        uint64_t high = r.r_u32();
        uint64_t low = r.r_u32();
        std::string_view name = r.r_str16();
        // A key that comes again takes the later name.
        if (r.ok) c.owners[high << 32 | low] = std::string(name);
    }
    return r.ok && r.at_end();
}

bool query(Service_Client& c, std::string_view text, std::vector<std::string>& paths) {
    paths.clear();
    // Refused before anything is sent; the limit also keeps the length within the u16 written
    // below.
    if (text.size() > query_max) return false;
    proto::Proto_Writer w;
    proto::w_init(w, Msg_Query);
    proto::w_u32(w, 1);
    proto::w_u8(w, 4);
    proto::w_u8(w, 1);
    proto::w_u32(w, 0);
    proto::w_u32(w, 400);
    proto::w_u32(w, 0);
    proto::w_u16(w, uint16_t(text.size()));
    proto::w_bytes(w, text);
    if (!send_all(c.fd, proto::w_finish(w))) return false;
    bool had_error = false;
    for (;;) {
        uint8_t type;
        std::string_view body;
        if (!read_frame(c, type, body)) return false;
        proto::Proto_Reader r{body};
        switch (type) {
        case Msg_Results: {
            r.r_u32();
            uint32_t count = r.r_u32();
            // Testing r.ok stops a huge false count at the first entry that runs past the body.
            for (uint32_t i = 0; i < count && r.ok; i++) {
                std::string_view path = r.r_str16();
                // These fields are read only to reach the next entry: 16 + 2 + 4 + 4 = 26 bytes
                // after each path.
                for (int k = 0; k < 4; k++) r.r_u32();
                r.r_u16();
                r.r_u32();
                r.r_u32();
                if (r.ok) paths.emplace_back(path);
            }
            if (!r.ok) return false;
            break;
        }
        case Msg_Error:
            r.r_u32();
            r.r_str16();
            // The loop goes on to the Done frame, so the rest of this answer is read off the
            // socket before the query reports failure.
            had_error = true;
            break;
        case Msg_Extra: {
            r.r_u32();
            uint32_t count = r.r_u32();
            for (uint32_t i = 0; i < count && r.ok; i++) {
                r.r_str8();
                r.r_str16();
                r.r_str16();
                r.r_skip_u8();
                for (int k = 0; k < 4; k++) r.r_u32();
                for (int k = 0; k < 4; k++) r.r_str16();
            }
            if (!r.ok) return false;
            break;
        }
        case Msg_Owners:
            if (!read_owners(c, r)) return false;
            break;
        case Msg_Done:
            r.r_u32();
            r.r_u64();
            r.r_u32();
            r.r_u8();
            return r.ok && !had_error;
        default: return false;
        }
    }
}

// Can be called again on a closed client, as the negative descriptor is skipped. Views taken from
// the last frame must not be used afterwards.
void close(Service_Client& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.buf = std::string();
    c.owners.clear();
}

} // namespace client
