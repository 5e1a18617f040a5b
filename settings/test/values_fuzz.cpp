// Fuzz target: any text through the value checks of every kind and the JSON and quoting
// writers. A canonical value must check again to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/describe.h"
#include "settings/settings.h"

namespace {

settings::Registry& registry() {
    static settings::Registry r;
    static bool filled = false;
    if (!filled) {
        filled = true;
        settings::init(r, "kivoterm");
        struct Row {
            const char* key;
            settings::Kind kind;
            const char* def;
            double min, max;
            bool clamp;
        };
        static const Row rows[] = {
            {"a.bool", settings::Kind::Bool, "on", 0, 0, false},
            {"a.int", settings::Kind::Int, "5", 0, 100, false},
            {"a.clamped", settings::Kind::Int, "5", -3, 3, true},
            {"a.any_int", settings::Kind::Int, "0", 0, 0, false},
            {"a.float", settings::Kind::Float, "1", 0.5, 2, true},
            {"a.any_float", settings::Kind::Float, "0", 0, 0, false},
            {"a.choice", settings::Kind::Choice, "auto", 0, 0, false},
            {"a.text", settings::Kind::Text, "", 0, 0, false},
            {"a.colour", settings::Kind::Colour, "#000", 0, 0, false},
            {"a.list", settings::Kind::List, "", 0, 0, false},
        };
        for (const Row& row : rows) {
            settings::Setting_Desc s;
            s.key = row.key;
            s.kind = row.kind;
            s.default_source = row.def;
            s.min = row.min;
            s.max = row.max;
            s.clamp = row.clamp;
            static constexpr std::string_view choices[] = {"hidden", "auto", "\xc5\xbfome"};
            if (row.kind == settings::Kind::Choice) s.choices = choices;
            if (!settings::register_setting(r, s)) std::abort();
        }
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    settings::Registry& r = registry();
    for (const settings::Setting& s : r.entries) {
        settings::Checked c = settings::check(r, s, text);
        if (c.ok) {
            settings::Checked again = settings::check(r, s, c.text);
            if (!again.ok || again.text != c.text) std::abort();
            std::string out;
            settings::json_value(out, s, c.text, {c.text});
        } else if (c.message.empty()) {
            std::abort();
        }
    }
    (void)settings::quote(text);
    (void)settings::trim_space(text);
    std::string json;
    settings::json_string(json, text);
    return 0;
}
