// top's terminal: raw mode on the alternate screen, the signals that end or redraw the live view,
// and the decoder that turns bytes read from the terminal into one event at a time (keys, CSI
// and SS3 sequences, SGR mouse reports). Covered by tools/cmd/test/top_test.cpp (decoder rows)
// and tools/cmd/test/top_pty.py (a real terminal, Ctrl+Z and fg).
#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/top/top.h"

namespace kt {

namespace {

// Set from the signal handler; the handler only exchanges them.
thread_local std::atomic<int> quit_flag{0}, winch_flag{0}, cont_flag{0};

// SIGINT, SIGTERM and SIGHUP share the last branch, so each of them ends the live view in the same
// way. The flags are acted on later, when csi_event takes them.
void top_on_signal(int sig) {
    if (sig == SIGWINCH) winch_flag.exchange(1);
    else if (sig == SIGCONT) cont_flag.exchange(1);
    else quit_flag.exchange(1);
}

// A terminal may accept only part of the bytes, so the loop drops what was written and tries
// again. An interrupted write is repeated; another failure, or a write of nothing, gives up on the
// rest without telling the caller.
void write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s.remove_prefix(size_t(n));
    }
}

// Mouse reporting (1000) is asked for together with the SGR form (1006), the one mouse form that
// decode_sequence reads. What is switched on here must be switched off in top_term_restore.
void screen_on(Tool_Ctx& cx, Top_State& t) {
    std::string s = "\033[?1049h\033[?25l";
    if (t.mouse_on) s += "\033[?1000h\033[?1006h";
    top_term_write(cx, t, s);
}

// Leaves i at the first byte that is not a digit; no digits at all give 0. Capping at each step
// keeps a long run of digits from overflowing while still consuming it.
int64_t read_number(std::string_view s, size_t& i) {
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        if (v > 1000000) v = 1000000;
        ++i;
    }
    return v;
}

Top_Event key_event(Top_Key k) {
    Top_Event e;
    e.kind = Ev_Key;
    e.key = k;
    return e;
}

// Needs ESC and '[' or 'O' at the front of in_buf, so the search for the final byte starts at 2.
// "ESC O A" has empty params and goes through the same table as "ESC [ A".
Top_Event decode_sequence(Top_State& t) {
    std::string_view buf((const char*)t.in_buf, size_t(t.in_len));
    size_t end = 2;
    while (end < buf.size() &&
           !((unsigned char)buf[end] >= 0x40 && (unsigned char)buf[end] <= 0x7E))
        ++end;
    // Without a final byte there is no way to tell where the sequence ends, so the whole buffer
    // goes and the caller gets a default event.
    if (end >= buf.size()) {
        t.in_len = 0;
        return {};
    }
    std::string_view params = buf.substr(2, end - 2);
    char final = buf[end];
    top_in_drop(t, int64_t(end + 1));
    // "ESC [<0;5;3M" gives n = {0, 5, 3}: a press of button 0 at x 4, y 2, since the terminal
    // counts from 1. A final 'm' is the release.
    if (!params.empty() && params[0] == '<' && (final == 'M' || final == 'm')) {
        int64_t n[3];
        int parts = 0;
        size_t i = 1;
        for (;;) {
            // Tested before the store, so a fourth field cannot write past n.
            if (parts == 3) return {};
            n[parts++] = read_number(params, i);
            while (i < params.size() && params[i] != ';') ++i;
            if (i >= params.size()) break;
            ++i;
        }
        if (parts != 3) return {};
        int64_t b = n[0];
        // Bit 0x20 marks a report of motion, which has no use here.
        if (b & 0x20) return {};
        Top_Event e;
        e.kind = Ev_Mouse;
        // Masking removes the modifier bits (4, 8, 16): 68, the wheel with Shift, becomes 64, and
        // 18, the right button with Ctrl, becomes 2.
        e.button = (b & 0x40) ? (b & 0x41) : (b & 3);
        e.x = n[1] - 1;
        e.y = n[2] - 1;
        e.press = final == 'M';
        return e;
    }
    Top_Key k = Top_Key::None;
    switch (final) {
    case 'A': k = Top_Key::Up; break;
    case 'B': k = Top_Key::Down; break;
    case 'C': k = Top_Key::Right; break;
    case 'D': k = Top_Key::Left; break;
    case 'F': k = Top_Key::End; break;
    case 'H': k = Top_Key::Home; break;
    case 'Z': k = Top_Key::Tab; break;
    case '~': {
        size_t i = 0;
        switch (read_number(params, i)) {
        case 1:
        case 7: k = Top_Key::Home; break;
        case 2: k = Top_Key::Insert; break;
        case 3: k = Top_Key::Delete; break;
        case 4:
        case 8: k = Top_Key::End; break;
        case 5: k = Top_Key::Page_Up; break;
        case 6: k = Top_Key::Page_Down; break;
        default: break;
        }
        break;
    }
    default: break;
    }
    if (k == Top_Key::None) return {};
    Top_Event e = key_event(k);
    // The second parameter is one more than a set of modifier bits: "ESC [1;5A" gives m = 4, so Up
    // arrives with ctrl set.
    size_t semi = params.find(';');
    if (semi != std::string_view::npos) {
        size_t i = semi + 1;
        bool digit = i < params.size() && params[i] >= '0' && params[i] <= '9';
        int64_t m = digit ? read_number(params, i) - 1 : 255;
        e.alt = (m & 2) != 0;
        e.ctrl = (m & 4) != 0;
    }
    return e;
}

} // namespace

void top_signal_flags_clear() {
    quit_flag.store(0);
    winch_flag.store(0);
    cont_flag.store(0);
}

// Buffered output goes out first, so that the bytes written straight to out_fd cannot overtake it.
void top_term_write(Tool_Ctx& cx, Top_State& t, std::string_view bytes) {
    out_flush(cx);
    write_all(t.out_fd, bytes);
}

// Starts from the saved settings, not the current ones, so it can be called again after a stop.
// With ISIG off, Ctrl+C and Ctrl+Z arrive as bytes 0x03 and 0x1A, which top_decode has to handle
// itself.
void top_term_raw(Top_State& t) {
    termios raw = t.saved_termios;
    raw.c_iflag &= ~tcflag_t(BRKINT | INPCK | ISTRIP | ICRNL | IXON);
    raw.c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(t.in_fd, TCSAFLUSH, &raw);
    t.raw_on = true;
}

// Returns false before changing anything when in_fd is not a terminal; top_char then falls back to
// batch output. The settings must be saved before raw mode replaces them.
bool top_term_start(Tool_Ctx& cx, Top_State& t) {
    if (tcgetattr(t.in_fd, &t.saved_termios) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = top_on_signal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART is left out so that a signal breaks into a waiting call, and the next csi_event
    // sees the flag.
    sa.sa_flags = 0;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCONT}) sigaction(s, &sa, nullptr);
    top_term_raw(t);
    t.mouse_on = t.cfg.mouse;
    screen_on(cx, t);
    return true;
}

// raw_on makes a second call harmless. The sequence also closes a synchronized update (2026) and
// resets the style before going back to the normal screen.
void top_term_restore(Tool_Ctx& cx, Top_State& t) {
    if (!t.raw_on) return;
    std::string s;
    if (t.mouse_on) s += "\033[?1006l\033[?1000l";
    s += "\033[?2026l\033[0m\033[?25h\033[?1049l";
    top_term_write(cx, t, s);
    tcsetattr(t.in_fd, TCSAFLUSH, &t.saved_termios);
    t.raw_on = false;
}

// Copying forwards is right for this overlap, because the destination lies before the source.
void top_in_drop(Top_State& t, int64_t n) {
    if (n >= t.in_len) {
        t.in_len = 0;
        return;
    }
    std::copy(t.in_buf + n, t.in_buf + t.in_len, t.in_buf);
    t.in_len -= n;
}

// Takes the bytes of one event from the front and leaves the rest, so pasted text comes out one
// character per call.
Top_Event top_decode(Tool_Ctx& cx, Top_State& t) {
    if (t.in_len == 0) return {};
    unsigned char b = t.in_buf[0];
    if (b == 0x03) {
        top_in_drop(t, 1);
        Top_Event e;
        e.kind = Ev_Quit;
        return e;
    }
    if (b == 0x08 || b == 0x7F) return top_in_drop(t, 1), key_event(Top_Key::Backspace);
    if (b == 0x09) return top_in_drop(t, 1), key_event(Top_Key::Tab);
    if (b == 0x0A || b == 0x0D) return top_in_drop(t, 1), key_event(Top_Key::Enter);
    // The shell must get a normal terminal before the process stops. After fg, execution goes on
    // behind kill, raw mode is set again, and the flag left by SIGCONT is cleared to avoid a
    // second redraw.
    if (b == 0x1A) {
        top_in_drop(t, 1);
        top_term_restore(cx, t);
        kill(getpid(), SIGSTOP);
        top_term_raw(t);
        screen_on(cx, t);
        cont_flag.store(0);
        Top_Event e;
        e.kind = Ev_Redraw;
        return e;
    }
    if (b == 0x1B) {
        if (t.in_len == 1) {
            t.in_len = 0;
            return key_event(Top_Key::Escape);
        }
        unsigned char c = t.in_buf[1];
        if (c == '[' || c == 'O') return decode_sequence(t);
        // ESC before another byte is how terminals send Alt with a key: "ESC x" becomes 'x' with
        // alt set. Two ESC bytes count as a single Escape.
        top_in_drop(t, 2);
        if (c == 0x1B) return key_event(Top_Key::Escape);
        Top_Event e = key_event(Top_Key::Char);
        e.code_point = c;
        e.alt = true;
        return e;
    }
    // Puts back the letter behind a control byte: 0x15 | 0x60 is 0x75, so Ctrl+U arrives as 'u'
    // with ctrl set.
    if (b < 0x20) {
        top_in_drop(t, 1);
        Top_Event e = key_event(Top_Key::Char);
        e.code_point = b | 0x60;
        e.ctrl = true;
        return e;
    }
    int64_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    need = std::min(need, t.in_len);
    uint32_t cp = 0xFFFD;
    if (need == 1) {
        cp = b < 0x80 ? b : 0xFFFD;
    } else {
        // Keeps the payload bits of the lead byte, then adds six per continuation byte: E2 82 AC
        // goes 0x2, 0x82, 0x20AC.
        cp = b & (0x7F >> need);
        for (int64_t k = 1; k < need; ++k) {
            unsigned char c = t.in_buf[k];
            // A byte that does not continue the character is left in the buffer to start the next
            // event.
            if ((c & 0xC0) != 0x80) {
                cp = 0xFFFD;
                need = k;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (need < (b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2)) cp = 0xFFFD;
    }
    top_in_drop(t, need);
    Top_Event e = key_event(Top_Key::Char);
    e.code_point = int32_t(cp);
    return e;
}

// Pending signals and cancellation come before input, and bytes already buffered are decoded
// without waiting. A limit of -1 waits for as long as it takes; an interrupted wait returns a
// default event, so callers must loop.
Top_Event csi_event(Tool_Ctx& cx, Top_State& t, int64_t limit_ms) {
    Top_Event e;
    if (quit_flag.exchange(0)) {
        e.kind = Ev_Quit;
        return e;
    }
    if (winch_flag.exchange(0) || cont_flag.exchange(0)) {
        e.kind = Ev_Redraw;
        return e;
    }
    if (job_cancelled(cx)) {
        e.kind = Ev_Quit;
        return e;
    }
    if (t.in_len == 0) {
        pollfd p{t.in_fd, POLLIN, 0};
        int r = poll(&p, 1, int(limit_ms));
        if (r < 0) return e;
        if (r == 0) {
            e.kind = Ev_Timeout;
            return e;
        }
        ssize_t n = read(t.in_fd, t.in_buf, sizeof t.in_buf);
        if (n < 0 && errno == EINTR) return e;
        // End of input or a read error ends the view; otherwise the caller would spin on a
        // descriptor that is always ready.
        if (n <= 0) {
            e.kind = Ev_Quit;
            return e;
        }
        t.in_len = n;
        // A lone ESC may be the Escape key or the start of a sequence still on its way, so the
        // rest gets 25 ms to arrive.
        if (n == 1 && t.in_buf[0] == 0x1B) {
            pollfd q{t.in_fd, POLLIN, 0};
            if (poll(&q, 1, 25) > 0) {
                ssize_t m = read(t.in_fd, t.in_buf + 1, sizeof t.in_buf - 1);
                if (m > 0) t.in_len += m;
            }
        }
    }
    return top_decode(cx, t);
}

} // namespace kt
