// Fuzzes the query language end to end: any text is parsed, planned and evaluated over a small
// index made once, and snippets are made for the hits.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "kivofind/content/qexec.h"
#include "kivofind/content/snippet.h"

namespace {

// A text's place in this array is also the number in its document name, "doc0" to "doc4", which is
// how a hit is matched back to its text.
const char* const texts[] = {
    "The quick brown fox jumps over the lazy dog and the cat.",
    "fooBar foo_bar foo bar HTMLParser parseJSONHeader json_parser.ab2_x",
    "Straße café naïve Ünïcödé ελλάς 東京都 русский текст поиск",
    "error: disk full at 127.0.0.1 while writing /var/log/syslog (errno 28)",
    "config configure configuration conf confirm receive colour color",
};

content::Index* index_once() {
    // The static's initialiser runs on the first call only, so every later input searches the same
    // open index. mkdtemp rewrites the X's in place, which is why the template is a local array
    // and not a pointer to a literal.
    static content::Index* ix = [] {
        char tmpl[] = "/tmp/kfqfuzzXXXXXX";
        std::string dir = mkdtemp(tmpl);
        content::Index* w = content::index_open_writer(dir);
        int n = 0;
        for (const char* t : texts) {
            const content::Lang lang = n == 0 ? content::Lang::English : content::Lang::None;
            content::index_add(*w, "doc" + std::to_string(n++), t, 0, 0, 0, lang);
        }
        content::index_commit(*w);
        content::index_close(w);
        return content::index_open(dir).value_or(nullptr);
    }();
    return ix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    content::Index* ix = index_once();
    content::Search_Result r;
    std::string q(reinterpret_cast<const char*>(data), size);
    if (content::search(*ix, q, {}, &r).empty() && r.plan) {
        content::Term_Set set = content::snippet_terms(*r.plan);
        for (const content::Hit& h : r.hits) {
            // The fourth character is the text number, so "doc3" gives 3. A character below '0'
            // wraps to a huge size_t, which the bound check below rejects. One digit is read, so
            // an eleventh text, "doc10", would be taken for text 1.
            const size_t i = h.name.size() > 3 ? size_t(h.name[3] - '0') : 0;
            if (i < sizeof texts / sizeof texts[0]) (void)content::make_snippet(texts[i], set);
        }
    }
    content::search_free(r);
    return 0;
}
