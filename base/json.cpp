// JSON string quoting.
#include "base/json.h"

#include "base/utf8.h"

namespace base {

// Writes the literal by alternating two steps: copy the longest run that needs no change, then
// handle the one byte or UTF-8 sequence that stopped it. The overloads without a form end in the
// one that takes it, with form 0.
void json_quote(std::string& out, std::string_view text) { json_quote(out, text, 0); }

void json_quote(std::string& out, std::string_view text, unsigned form) {
    static const char hex[] = "0123456789abcdef";
    const bool del = form & Json_Escape_Del, as_is = form & Json_Bytes_As_Is;
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        // Runs of plain bytes are copied at once.
        size_t run = i;
        while (run < text.size()) {
            auto c = (unsigned char)text[run];
            if (c < 0x20 || c == '"' || c == '\\' || (c >= 0x80 && !as_is) || (c == 0x7f && del))
                break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size()) break;
        auto c = (unsigned char)text[i];
        if (c >= 0x80) {
            Utf8_Decoded d = utf8_decode(text, i);
            if (d.valid) out.append(text.data() + i, d.len);
            else out += form & Json_Bad_Byte_Char ? "\xef\xbf\xbd" : "\\ufffd";
            // With Json_Bad_Byte_Each only one byte is passed, so the rest of a bad sequence is
            // decoded afresh and may give further replacements; otherwise its whole length goes
            // under one.
            i += d.valid || !(form & Json_Bad_Byte_Each) ? d.len : 1;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += form & Json_Cr_As_Code ? "\\u000d" : "\\r"; break;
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
