// The full-text index of captured output: incremental passes that feed the content index in
// "history-output/index" from the output segments (one document "run/<16 hex digits>" per run,
// its output as the body and its command as name terms) and remove forgotten runs listed in
// "deleted.ids", with "index.mark" recording how far they got; searches that map hits back to
// runs with a snippet of their output. Entry points: index_pass, search, search_rows, hits_text.
// Covered by history/test/output_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/index.h"
#include "history/output.h"
#include "history/search.h"
#include "history/secrets.h"

namespace content {
struct Index;
}

namespace outindex {

// Segment bytes one pass of the terminal's recorder reads at most; a pass asked for by a search
// of its own (the history command) takes more at once.
inline constexpr int64_t pass_budget = 4194304, search_pass_budget = 16777216;
inline constexpr size_t query_max = 4096;

struct Out_Hit {
    uint64_t run_id = 0;
    float score = 0;
    std::string snippet;
    std::vector<std::pair<int64_t, int64_t>> marks; // byte ranges of matched words
};

std::string doc_name(uint64_t run_id);

// One incremental pass over at most `budget` bytes of segments; false when the content index or
// "out.lock" could not be taken. x (may be null) gives the runs' commands.
bool index_pass(history::Out_Store& st, const history::History_Index* x,
                int64_t budget = pass_budget);

// Searches captured output: at most limit hits, best first. reader is the caller's handle,
// opened on first use and refreshed on each call. Returns an error text, empty on success.
std::string search(content::Index*& reader, history::Out_Store& st, std::string_view query,
                   size_t limit, std::vector<Out_Hit>& hits);
void reader_close(content::Index*& reader);

// Output search as history panel rows: each hit's run (command, folder, times, status) with
// its snippet and the matched words' ranges; hits whose run the index no longer holds are left
// out. Returns an error text, empty on success.
std::string search_rows(content::Index*& reader, history::Out_Store& st,
                        const history::History_Index& x, std::string_view query, size_t limit,
                        std::vector<history::Result_Row>& rows);

// The hits as text: the run id, "$ command" when known, the snippet redacted and indented.
void hits_text(const std::vector<Out_Hit>& hits, const history::History_Index* x,
               const history::Patterns& extra, std::string& out);

} // namespace outindex
