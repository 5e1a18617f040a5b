// The terminal program's side of the crash folders: the records the host and the shell left
// moved to the root, reports made of them and the offer started. Apart from devavuver.cpp so that
// the shell, which only needs the folders and the crash test, links no report sender (its HTTP,
// TLS and digests would be relocated at every start of the shell).
// Covered by crash/test/offer_test.cpp.
#include "crash/devavuver.h"

#include <cstdio>
#include <dirent.h>
#include <string>

#include "crash/build.h"
#include "crash/offer.h"

namespace devavuver {

namespace {

// The records the session host and the shell left in their folders, moved to the root.
void gather(const std::string& root) {
    for (const char* sub : {"host", "kivosh"}) {
        const std::string dir = root + "/" + sub;
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.starts_with("crash-"))
                rename((dir + "/" + name).c_str(), (root + "/" + name).c_str());
        }
        closedir(d);
    }
}

} // namespace

void reports_run() {
    const std::string root = base_dir();
    gather(root);
    crashreport::finalize(root);
}

void offer_fill(crashreport::Offer& offer) {
    offer.product = "KivoTerm";
    offer.version = "1.0.1";
    offer.dir = base_dir();
    offer.api = api_url();
    offer.texts = crashreport::rep("KivoTerm");
    offer.crash_heading = offer.texts.heading;
    offer.crash_body = offer.texts.body;
    offer.state.store(crashreport::Offer_State::None);
}

void offer_begin(crashreport::Offer& offer) {
    crashreport::offer_spawn(offer, "crash folder", [](crashreport::Offer& o) {
        gather(o.dir);
        crashreport::offer_start(o);
    });
}

} // namespace devavuver
