// JSON string quoting.
#include "base/json.h"

#include "base/utf8.h"

namespace base {

void json_quote(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        // Runs of plain bytes are copied at once.
        size_t run = i;
        while (run < text.size()) {
            auto c = (unsigned char)text[run];
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size()) break;
        auto c = (unsigned char)text[i];
        if (c >= 0x80) {
            Utf8_Decoded d = utf8_decode(text, i);
            if (d.valid) out.append(text.data() + i, d.len);
            else out += "\\ufffd";
            i += d.len;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        ++i;
    }
    out += '"';
}

std::string json_quote(std::string_view text) {
    std::string out;
    json_quote(out, text);
    return out;
}

} // namespace base
