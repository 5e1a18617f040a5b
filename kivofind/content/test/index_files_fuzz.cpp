// Fuzzes the readers of the index folder's own files: the input is cut at "\n--\n" into a
// MANIFEST, a deletion file and a move file for a small real segment, and the folder is opened
// and searched as a reader.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "kivofind/content/qexec.h"

namespace {

const std::string& folder_once() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/kfifuzzXXXXXX";
        std::string d = mkdtemp(tmpl);
        content::Index* w = content::index_open_writer(d);
        for (int i = 0; i < 70; ++i)
            content::index_add(*w, "doc" + std::to_string(i),
                               "words of document " + std::to_string(i), 0, 0, 0,
                               content::Lang::None);
        content::index_commit(*w);
        content::index_close(w);
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = folder_once();
    std::string in(reinterpret_cast<const char*>(data), size), parts[3];
    for (int k = 0; k < 3; ++k) {
        size_t cut = k < 2 ? in.find("\n--\n") : std::string::npos;
        parts[k] = in.substr(0, cut);
        in = cut == std::string::npos ? "" : in.substr(cut + 4);
    }
    std::ofstream(dir + "/MANIFEST", std::ios::binary | std::ios::trunc) << parts[0];
    std::ofstream(dir + "/seg-00000001.del-1", std::ios::binary | std::ios::trunc) << parts[1];
    std::ofstream(dir + "/seg-00000001.mov-1", std::ios::binary | std::ios::trunc) << parts[2];
    auto opened = content::index_open(dir);
    content::Index* ix = opened.value_or(nullptr);
    if (ix) {
        content::Search_Result r;
        (void)content::search(*ix, "words OR doc*", {}, &r);
        content::search_free(r);
        content::index_close(ix);
    }
    return 0;
}
