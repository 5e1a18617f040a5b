// The control words on the settings (exec.cpp's rows name them): every setting listed, one
// read or changed by its key, config's words, the effects' settings, and the two words
// kivoterm config asks without a key (a setting that needs the person's consent, the settings
// file written), served before the executor. Main thread. Covered by
// src/app/ctl/test/exec_test.cpp.
#pragma once

#include "ctl/answer.h"
#include "src/app/ctl/verbs.h"

namespace app {

ctl::Answer do_options(const Verb_Call& c);
ctl::Answer do_get_or_set(const Verb_Call& c);
ctl::Answer do_config(const Verb_Call& c);
ctl::Answer do_fx(const Verb_Call& c);
bool do_consent(App& app, Window* w, ctl::Ctl_Request* r);
bool do_settings_written(App& app, Window* w, ctl::Ctl_Request* r);

} // namespace app
