// The control words on the settings, one procedure a word. Covered by
// src/app/ctl/test/exec_test.cpp.
#include "src/app/ctl/settings_verbs.h"

#include "src/app/core/app.h"
#include "src/app/ctl/fx_verbs.h"
#include "src/app/ctl/window_verbs.h"
#include "src/app/port/consent.h"

namespace app {

using ctl::Answer;
using ctl::failed;
using ctl::Words;

Answer do_options(const Verb_Call& c) { return ctl_options(c.app, c.words); }

Answer do_get_or_set(const Verb_Call& c) {
    const std::string& first = c.words[0];
    if (c.words.size() != (first == "get" ? 2u : 3u))
        return failed(first == "get" ? "get KEY" : "set KEY VALUE");
    return ctl_config(c.app, c.r.caller, c.words);
}

// config's words after the word itself, as kivoterm config takes them.
Answer do_config(const Verb_Call& c) {
    return ctl_config(c.app, c.r.caller, Words(c.words.begin() + 1, c.words.end()));
}

Answer do_fx(const Verb_Call& c) { return ctl_fx(c.app, c.r.caller, c.words); }

bool do_consent(App& app, Window*, ctl::Ctl_Request* r) {
    serve_consent(app.settings, *r);
    return true;
}
bool do_settings_written(App& app, Window*, ctl::Ctl_Request* r) {
    serve_settings_written(app.settings, *r);
    return true;
}

} // namespace app
