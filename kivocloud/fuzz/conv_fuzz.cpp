// What other computers and the service hand the conversation code, the first byte choosing:
// 0: two notes-sync documents (split at the first zero byte), whose merge must not depend on
// their order and must take either of them again without change; 1: an opened message payload,
// its text, attachments and each attachment's safe name (never empty, at most 255 bytes, valid
// UTF-8); 2: a JSON array of message objects taken into a conversation whose key is known.
// Seeds in kivocloud/test/fuzz/kivocloud_conv_fuzz/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/utf8.h"
#include "kivocloud/conv.h"
#include "kivocloud/conv_files.h"
#include "kivocloud/notesync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kivocloud;
    if (size < 1) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        size_t z = rest.find('\0');
        std::string_view a = rest.substr(0, z);
        std::string_view b = z == std::string_view::npos ? std::string_view() : rest.substr(z + 1);
        std::string ab = notesync::merge(a, b);
        if (ab != notesync::merge(b, a) || notesync::merge(ab, a) != ab ||
            notesync::merge(ab, b) != ab || notesync::merge(ab, ab) != ab)
            std::abort();
        break;
    }
    case 1: {
        std::string text;
        (void)conv_plain_text(rest, &text);
        for (const Message_File& f : conv_plain_files(rest)) {
            std::string safe = conv_file_safe_name(f.name);
            if (safe.empty() || safe.size() > 255 || !base::utf8_valid(safe)) std::abort();
        }
        std::string safe = conv_file_safe_name(rest);
        if (safe.empty() || safe.size() > 255 || !base::utf8_valid(safe)) std::abort();
        break;
    }
    default: {
        Json v;
        if (!json_parse(rest, &v) || v.kind != Json::Kind::Array) break;
        Convs c;
        Conversation* conv = conv_add(&c, "00112233445566778899aabbccddeeff");
        static const uint8_t key[32] = {9, 8, 7};
        std::memcpy(conv->key, key, 32);
        conv->gen = 1;
        conv->has_key = true;
        conv->is_self = true;
        for (const Json& m : v.items) conv_take_message(&c, conv, m);
        break;
    }
    }
    return 0;
}
