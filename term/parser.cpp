// Byte parser: a table-driven state machine in the manner of the DEC VT500 parser (ground,
// escape, CSI, DCS and string states) with UTF-8 decoding in the ground state and colon
// sub-parameters. It emits actions (print, execute, ESC, CSI, end of string) to a sink; the
// terminal's sink hands them to dispatch.cpp and csi.cpp, the trace sink records them.
// parse_bytes adds the fast paths: printable ASCII runs, whole UTF-8 sequences, string data.
// Tests: term/test/parser_test.cpp.
#include "term/parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace term {

namespace {

enum Action : uint8_t {
    A_None,      // ignore the byte (the state may still change)
    A_Print,     // printable ASCII in ground
    A_Utf8_Lead, // a byte from 0x80 in ground
    A_Execute,   // C0 control
    A_Cancel,    // CAN
    A_Sub,       // SUB
    A_Escape,    // ESC: sequence cleared
    A_Collect,   // intermediate byte
    A_Param,     // digit, ':' or ';'
    A_Private,   // '<', '=', '>' or '?' at the start of a CSI or DCS
    A_Esc_Dispatch,
    A_Csi_Dispatch,
    A_Csi_Enter, // sequence cleared
    A_Dcs_Enter, // sequence cleared, string started
    A_Osc_Enter, // string started
    A_Sos_Enter, // SOS or PM: string started
    A_Apc_Enter, // string started
    A_Dcs_Hook,  // DCS final byte
};

struct Transition {
    uint8_t action;
    uint8_t next;
};

using Table = Transition[parser_state_count][256];

constexpr void fill(Table& tb, int s, int lo, int hi, Action a, int next) {
    for (int b = lo; b <= hi; ++b) tb[s][b] = Transition{(uint8_t)a, (uint8_t)next};
}

// Transitions of the non-string states. Controls are the same everywhere: CAN and SUB cancel,
// ESC starts over, the rest execute without leaving the state, DEL is ignored.
constexpr auto make_table() {
    struct Holder {
        Table tb;
    } h{};
    Table& tb = h.tb;
    for (int s = 0; s < parser_state_count; ++s) {
        fill(tb, s, 0x00, 0x1F, A_Execute, s);
        fill(tb, s, 0x18, 0x18, A_Cancel, Ground);
        fill(tb, s, 0x1A, 0x1A, A_Sub, Ground);
        fill(tb, s, 0x1B, 0x1B, A_Escape, Escape);
        fill(tb, s, 0x20, 0xFF, A_None, s);
        fill(tb, s, 0x7F, 0x7F, A_None, s);
    }
    fill(tb, Ground, 0x20, 0x7E, A_Print, Ground);
    fill(tb, Ground, 0x80, 0xFF, A_Utf8_Lead, Ground);

    fill(tb, Escape, 0x20, 0x2F, A_Collect, Escape_Intermediate);
    fill(tb, Escape, 0x30, 0x7E, A_Esc_Dispatch, Ground);
    fill(tb, Escape, 'P', 'P', A_Dcs_Enter, Dcs_Entry);
    fill(tb, Escape, '[', '[', A_Csi_Enter, Csi_Entry);
    fill(tb, Escape, ']', ']', A_Osc_Enter, Osc_String);
    fill(tb, Escape, 'X', 'X', A_Sos_Enter, Sos_Pm_Apc_String);
    fill(tb, Escape, '^', '^', A_Sos_Enter, Sos_Pm_Apc_String);
    fill(tb, Escape, '_', '_', A_Apc_Enter, Sos_Pm_Apc_String);
    fill(tb, Escape, 0x80, 0xFF, A_None, Ground);

    fill(tb, Escape_Intermediate, 0x20, 0x2F, A_Collect, Escape_Intermediate);
    fill(tb, Escape_Intermediate, 0x30, 0x7E, A_Esc_Dispatch, Ground);
    fill(tb, Escape_Intermediate, 0x80, 0xFF, A_None, Ground);

    fill(tb, Csi_Entry, 0x30, 0x3B, A_Param, Csi_Param);
    fill(tb, Csi_Entry, 0x3C, 0x3F, A_Private, Csi_Param);
    fill(tb, Csi_Entry, 0x20, 0x2F, A_Collect, Csi_Intermediate);
    fill(tb, Csi_Entry, 0x40, 0x7E, A_Csi_Dispatch, Ground);
    fill(tb, Csi_Entry, 0x80, 0xFF, A_None, Csi_Ignore);

    fill(tb, Csi_Param, 0x30, 0x3B, A_Param, Csi_Param);
    fill(tb, Csi_Param, 0x3C, 0x3F, A_None, Csi_Ignore);
    fill(tb, Csi_Param, 0x20, 0x2F, A_Collect, Csi_Intermediate);
    fill(tb, Csi_Param, 0x40, 0x7E, A_Csi_Dispatch, Ground);
    fill(tb, Csi_Param, 0x80, 0xFF, A_None, Csi_Ignore);

    fill(tb, Csi_Intermediate, 0x20, 0x2F, A_Collect, Csi_Intermediate);
    fill(tb, Csi_Intermediate, 0x30, 0x3F, A_None, Csi_Ignore);
    fill(tb, Csi_Intermediate, 0x40, 0x7E, A_Csi_Dispatch, Ground);
    fill(tb, Csi_Intermediate, 0x80, 0xFF, A_None, Csi_Ignore);

    fill(tb, Csi_Ignore, 0x40, 0x7E, A_None, Ground);

    fill(tb, Dcs_Entry, 0x30, 0x3B, A_Param, Dcs_Param);
    fill(tb, Dcs_Entry, 0x3C, 0x3F, A_Private, Dcs_Param);
    fill(tb, Dcs_Entry, 0x20, 0x2F, A_Collect, Dcs_Intermediate);
    fill(tb, Dcs_Entry, 0x40, 0x7E, A_Dcs_Hook, Dcs_Passthrough);
    fill(tb, Dcs_Entry, 0x80, 0xFF, A_None, Dcs_Ignore);

    fill(tb, Dcs_Param, 0x30, 0x3B, A_Param, Dcs_Param);
    fill(tb, Dcs_Param, 0x3C, 0x3F, A_None, Dcs_Ignore);
    fill(tb, Dcs_Param, 0x20, 0x2F, A_Collect, Dcs_Intermediate);
    fill(tb, Dcs_Param, 0x40, 0x7E, A_Dcs_Hook, Dcs_Passthrough);
    fill(tb, Dcs_Param, 0x80, 0xFF, A_None, Dcs_Ignore);

    fill(tb, Dcs_Intermediate, 0x20, 0x2F, A_Collect, Dcs_Intermediate);
    fill(tb, Dcs_Intermediate, 0x30, 0x3F, A_None, Dcs_Ignore);
    fill(tb, Dcs_Intermediate, 0x40, 0x7E, A_Dcs_Hook, Dcs_Passthrough);
    fill(tb, Dcs_Intermediate, 0x80, 0xFF, A_None, Dcs_Ignore);
    return h;
}

constexpr auto table_holder = make_table();
constexpr const Table& table = table_holder.tb;

static_assert(table[Ground][(uint8_t)'A'].action == A_Print);
static_assert(table[Csi_Param][(uint8_t)'?'].next == Csi_Ignore);
static_assert(table[Escape][0x1B].action == A_Escape);

inline bool is_string_state(uint8_t s) { return s >= Dcs_Passthrough; }

void start_string(Parser& p) {
    p.str.len = 0;
    p.str_esc = false;
    p.str_limit = 0;
}

// Empties the string and goes back to ground; a large buffer is released.
void finish_string(Parser& p) {
    if (p.str.cap > str_keep_capacity) base::array_free(p.str);
    else p.str.len = 0;
    p.str_esc = false;
    p.str_limit = 0;
    p.state = Ground;
}

inline void param_byte(Parser& p, uint8_t b) {
    if (b == ';' || b == ':') {
        if (p.param_count == 0) p.param_count = 2;
        else if (p.param_count > max_params) return; // past the limit: dropped
        else p.param_count++;
        if (b == ':' && p.param_count <= max_params) p.sub_mask |= 1u << (p.param_count - 1);
        p.param_digit = false;
        return;
    }
    if (p.param_count == 0) p.param_count = 1;
    int64_t i = p.param_count - 1;
    if (i < max_params) {
        int32_t v = p.params[i] * 10 + (b - '0');
        p.params[i] = v > max_param_value ? max_param_value : v;
    }
    p.param_digit = true;
}

void collect(Parser& p, uint8_t b) {
    if (p.intermediate_count < max_intermediates) p.intermediates[p.intermediate_count++] = b;
}

int64_t choose_limit(const Parser& p) {
    if (p.state == Sos_Pm_Apc_String && p.is_apc) return str_limit_apc;
    if (p.state == Dcs_Passthrough && p.dcs_final == 'q' && p.intermediate_count == 0)
        return str_limit_sixel;
    return str_limit_default;
}

// Inline file transfers need the large limit too; they announce themselves in ten bytes.
void reconsider_osc_limit(Parser& p) {
    if (p.state == Osc_String && p.str.len == 10 && p.str_limit == str_limit_default &&
        (std::memcmp(p.str.data, "1337;File=", 10) == 0 ||
         std::memcmp(p.str.data, "1337;FileP", 10) == 0))
        p.str_limit = str_limit_apc;
}

void string_byte(Parser& p, uint8_t b) {
    if (p.str_limit == 0) p.str_limit = choose_limit(p);
    reconsider_osc_limit(p);
    // A byte that finds no memory is dropped like one past the limit.
    if (p.str.len < p.str_limit) (void)base::array_push(p.str, (char)b);
}

bool string_keeps_data(const Parser& p) {
    return p.state == Dcs_Passthrough || p.state == Osc_String ||
           (p.state == Sos_Pm_Apc_String && p.is_apc);
}

// End of a UTF-8 sequence: forms that must not appear become U+FFFD, C1 controls vanish.
template <class Sink>
inline void utf8_finish(Sink& sink, uint32_t cp, uint32_t min) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp < min) sink.print(0xFFFD);
    else if (cp >= 0x80 && cp <= 0x9F) return;
    else sink.print(cp);
}

template <class Sink>
void step_table(Parser& p, uint8_t b, Sink& sink) {
    Transition tr = table[p.state][b];
    switch ((Action)tr.action) {
    case A_None: break;
    case A_Print: sink.print(b); break;
    case A_Utf8_Lead:
        if (b >= 0xC2 && b <= 0xDF) {
            p.utf8_acc = b & 0x1F, p.utf8_left = 1, p.utf8_min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            p.utf8_acc = b & 0x0F, p.utf8_left = 2, p.utf8_min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            p.utf8_acc = b & 0x07, p.utf8_left = 3, p.utf8_min = 0x10000;
        } else {
            sink.print(0xFFFD);
        }
        break;
    case A_Execute: sink.execute(b); return; // the state does not change
    case A_Cancel: break;
    case A_Sub:
        if (p.state != Ground) sink.print(0xFFFD);
        break;
    case A_Escape: parser_clear_sequence(p); break;
    case A_Collect: collect(p, b); break;
    case A_Param: param_byte(p, b); break;
    case A_Private: p.private_marker = b; break;
    case A_Esc_Dispatch:
        p.state = Ground;
        sink.esc(b);
        return;
    case A_Csi_Dispatch:
        p.state = Ground;
        sink.csi(b);
        return;
    case A_Csi_Enter: parser_clear_sequence(p); break;
    case A_Dcs_Enter:
        parser_clear_sequence(p);
        start_string(p);
        break;
    case A_Osc_Enter:
        start_string(p);
        p.is_apc = false;
        break;
    case A_Sos_Enter:
        start_string(p);
        p.is_apc = false;
        break;
    case A_Apc_Enter:
        start_string(p);
        p.is_apc = true;
        break;
    case A_Dcs_Hook: p.dcs_final = b; break;
    }
    p.state = tr.next;
}

template <class Sink>
void end_string(Parser& p, Sink& sink, bool bel) {
    sink.string_end(p.state, bel);
    finish_string(p);
}

template <class Sink>
void step(Parser& p, uint8_t b, Sink& sink) {
    if (is_string_state(p.state)) {
        if (p.str_esc) {
            p.str_esc = false;
            end_string(p, sink, false);
            if (b == '\\') return;
            p.state = Escape;
            parser_clear_sequence(p);
            step_table(p, b, sink);
            return;
        }
        if (b == 0x1B) {
            p.str_esc = true;
        } else if (b == 0x18 || b == 0x1A) {
            finish_string(p);
        } else if (b == 0x07 && p.state == Osc_String) {
            end_string(p, sink, true);
        } else if (string_keeps_data(p)) {
            string_byte(p, b);
        }
        return;
    }
    if (p.utf8_left > 0) {
        if (b >= 0x80 && b <= 0xBF) {
            p.utf8_acc = p.utf8_acc * 64 + (b & 0x3F);
            if (--p.utf8_left == 0) utf8_finish(sink, (uint32_t)p.utf8_acc, (uint32_t)p.utf8_min);
            return;
        }
        sink.print(0xFFFD);
        p.utf8_left = 0;
    }
    step_table(p, b, sink);
}

struct Terminal_Sink {
    Terminal& t;
    void print(uint32_t cp) { term::print(t, cp); }
    void execute(uint8_t b) { term::execute(t, b); }
    void esc(uint8_t final) { esc_dispatch(t, final); }
    void csi(uint8_t final) { csi_dispatch(t, final); }
    void string_end(uint8_t state, bool bel) { term::string_end(t, state, bel); }
};

std::string params_text(const Parser& p) {
    std::string s;
    if (p.private_marker) s.push_back((char)p.private_marker);
    for (int64_t i = 0; i < param_n(p); ++i) {
        if (i > 0) s.push_back((p.sub_mask >> i) & 1 ? ':' : ';');
        if (p.params[i] || (i == param_n(p) - 1 && p.param_digit)) s += std::to_string(p.params[i]);
    }
    for (int64_t i = 0; i < p.intermediate_count; ++i) s.push_back((char)p.intermediates[i]);
    return s;
}

struct Trace_Sink {
    Parser& p;
    std::vector<std::string>& out;
    void print(uint32_t cp) {
        char b[32];
        std::snprintf(b, sizeof b, "print %X", cp);
        out.emplace_back(b);
    }
    void execute(uint8_t c) {
        char b[32];
        std::snprintf(b, sizeof b, "exec %02x", c);
        out.emplace_back(b);
    }
    void esc(uint8_t final) {
        std::string s = "esc ";
        for (int64_t i = 0; i < p.intermediate_count; ++i) s.push_back((char)p.intermediates[i]);
        s.push_back((char) final);
        out.push_back(s);
    }
    void csi(uint8_t final) { out.push_back("csi " + params_text(p) + (char) final); }
    void string_end(uint8_t state, bool bel) {
        if (state == Osc_String) {
            out.push_back(std::string("osc ") + (bel ? "bel " : "st ") + std::string(str_view(p)));
        } else if (state == Dcs_Passthrough) {
            out.push_back("dcs " + params_text(p) + (char)p.dcs_final + " " +
                          std::string(str_view(p)));
        } else if (state == Sos_Pm_Apc_String && p.is_apc) {
            out.push_back("apc " + std::string(str_view(p)));
        } else {
            out.push_back("drop");
        }
    }
};

// Bytes that end or interrupt string data.
inline bool string_special(uint8_t b) { return b == 0x1B || b == 0x18 || b == 0x1A || b == 0x07; }

// Takes a run of plain string data at once; returns the bytes taken (0: use the state machine).
size_t string_run(Parser& p, const uint8_t* s, size_t n) {
    if (p.str_esc) return 0;
    size_t k = 0;
    while (k < n && !string_special(s[k])) ++k;
    if (k == 0) return 0;
    if (!string_keeps_data(p)) return k;
    if (p.str_limit == 0 || (p.state == Osc_String && p.str.len <= 10)) {
        string_byte(p, s[0]);
        return 1;
    }
    int64_t room = p.str_limit - p.str.len;
    // Bytes that find no memory are dropped like those past the limit.
    if (room > 0)
        (void)base::array_append(p.str, reinterpret_cast<const char*>(s),
                                 std::min((int64_t)k, room));
    return k;
}

// Whole UTF-8 sequences in ground, one after another: printed at once with the same result as
// feeding their bytes one by one. Returns the bytes taken (0: use the state machine).
size_t utf8_run(Terminal& t, const uint8_t* s, size_t n) {
    Terminal_Sink sink{t};
    size_t i = 0;
    while (i < n) {
        uint8_t b = s[i];
        size_t len;
        uint32_t cp, min;
        if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F, min = 0x80;
        else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F, min = 0x800;
        else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07, min = 0x10000;
        else break;
        if (n - i < len) break;
        size_t k = 1;
        for (; k < len && (s[i + k] & 0xC0) == 0x80; ++k) cp = cp * 64 + (s[i + k] & 0x3F);
        if (k < len) break;
        utf8_finish(sink, cp, min);
        i += len;
    }
    return i;
}

} // namespace

void parser_clear_sequence(Parser& p) {
    std::memset(p.params, 0, sizeof p.params);
    p.sub_mask = 0;
    p.param_count = 0;
    p.param_digit = false;
    p.intermediate_count = 0;
    p.private_marker = 0;
}

Parser::~Parser() { parser_free(*this); }

void parser_free(Parser& p) {
    base::array_free(p.str);
    parser_clear_sequence(p);
    p.state = Ground;
    p.str_esc = false;
    p.str_limit = 0;
    p.is_apc = false;
    p.dcs_final = 0;
    p.utf8_left = 0;
    p.utf8_acc = 0;
    p.utf8_min = 0;
    p.bel_ended = false;
}

void parse_byte(Terminal& t, uint8_t byte) {
    Terminal_Sink sink{t};
    step(t.parser, byte, sink);
}

void parse_bytes(Terminal& t, const uint8_t* s, size_t n) {
    Parser& p = t.parser;
    Terminal_Sink sink{t};
    size_t i = 0;
    while (i < n) {
        if (p.state == Ground && p.utf8_left == 0) {
            uint8_t b = s[i];
            size_t k = 0;
            if (b - 0x20u < 0x5Fu) {
                k = print_run(t, s + i, n - i);
            } else if (b >= 0xC2) {
                k = utf8_run(t, s + i, n - i);
            } else if (b < 0x20 && b != 0x1B) {
                // Controls in ground only execute (CAN and SUB do nothing there): the line
                // ends of plain text skip the state machine.
                if (b != 0x18 && b != 0x1A) execute(t, b);
                ++i;
                continue;
            }
            if (k) {
                i += k;
                continue;
            }
        } else if (is_string_state(p.state)) {
            size_t k = string_run(p, s + i, n - i);
            if (k) {
                i += k;
                continue;
            }
        } else if (p.state == Csi_Param || p.state == Csi_Entry) {
            // Parameter digits and separators, the bulk of colour-heavy output.
            size_t j = i;
            while (j < n && s[j] - 0x30u < 0x0Cu) param_byte(p, s[j++]);
            if (j > i) {
                p.state = Csi_Param;
                i = j;
                continue;
            }
        }
        step(p, s[i], sink);
        ++i;
    }
}

std::vector<std::string> parser_trace(Parser& p, const uint8_t* bytes, size_t n) {
    std::vector<std::string> out;
    Trace_Sink sink{p, out};
    for (size_t i = 0; i < n; ++i) step(p, bytes[i], sink);
    return out;
}

} // namespace term
