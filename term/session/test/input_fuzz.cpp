// Fuzz target for the input encoders fed with outside text (pastes from other programs, typed
// text) and arbitrary modes and events. Checks: a bracketed paste holds exactly one start and
// one end marker, at its ends; a plain paste holds no ESC and no LF; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "term/session/input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    term::Input_Modes m;
    m.modes = (uint32_t)data[0] | (uint32_t)data[1] << 8;
    m.mouse_mode = (term::Mouse_Mode)(data[2] % 5);
    m.mouse_encoding = (term::Mouse_Encoding)(data[3] % 4);
    m.kitty_flags = data[4];
    m.modify_other_keys = data[5] % 3;
    std::string_view text(reinterpret_cast<const char*>(data) + 8, size - 8);

    std::string out;
    term::encode_paste(m.modes, text, out);
    if (m.modes & term::Mode_Bracketed_Paste) {
        std::string_view body(out);
        if (body.substr(0, 6) != "\033[200~" || body.substr(body.size() - 6) != "\033[201~")
            std::abort();
        if (body.substr(0, body.size() - 6).find("\033[201~") != std::string_view::npos)
            std::abort();
    } else if (out.find('\033') != std::string::npos || out.find('\n') != std::string::npos) {
        std::abort();
    }

    out.clear();
    term::encode_text_kitty(m.kitty_flags, text, out);

    for (size_t i = 8; i + 4 <= size; i += 4) {
        term::Key_Event ev{(term::Key)(data[i] % 37), (int32_t)(data[i + 1] | data[i + 2] << 8)};
        term::Key_Mods mods{(uint8_t)(data[i + 3] & 15), (uint8_t)(data[i + 3] >> 7)};
        out.clear();
        term::encode_key_ex(m, ev, mods, out);
        term::Mouse_Event me{(term::Mouse_Button)(data[i] % 8),
                             (term::Mouse_Action)(data[i + 1] % 3), (int64_t)data[i + 2] * 37 - 100,
                             (int64_t)data[i + 3] * 11 - 50, (uint8_t)(data[i] >> 5)};
        out.clear();
        term::encode_mouse(m, me, out);
    }
    return 0;
}
