// The terminal side of secret_ask: /dev/tty in raw mode without echo, read a byte at a time
// (Backspace takes back a whole character, Ctrl+C cancels, Ctrl+D on an empty answer too), then
// set back. Entry point ask_hidden in secret_ask.h; covered by tools/zerk/test/zerk_test.cpp.
#include "tools/zerk/core/secret_ask.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace zerk_core {

Ask_Result ask_hidden(const std::string& prompt, char* answer, size_t* len) {
    *len = 0;
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Ask_Result::No_Terminal;
    termios kept;
    if (tcgetattr(fd, &kept) != 0) {
        close(fd);
        return Ask_Result::No_Terminal;
    }
    termios raw = kept;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSAFLUSH, &raw);
    for (size_t at = 0; at < prompt.size();) {
        ssize_t w = write(fd, prompt.data() + at, prompt.size() - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        at += static_cast<size_t>(w);
    }
    Ask_Result result;
    for (;;) {
        unsigned char b;
        ssize_t got = read(fd, &b, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            result = Ask_Result::Closed;
            break;
        }
        if (b == 3 || (b == 4 && *len == 0)) {
            result = Ask_Result::Cancelled;
            break;
        }
        if (b == '\n' || b == '\r') {
            result = Ask_Result::Answered;
            break;
        }
        if (b == 8 || b == 127) {
            while (*len > 0 && (static_cast<unsigned char>(answer[*len - 1]) & 0xc0) == 0x80)
                --*len;
            if (*len > 0) --*len;
            continue;
        }
        if (*len < k_answer_room) answer[(*len)++] = static_cast<char>(b);
    }
    ssize_t ignored = write(fd, "\n", 1);
    (void)ignored;
    tcsetattr(fd, TCSAFLUSH, &kept);
    close(fd);
    return result;
}

} // namespace zerk_core
