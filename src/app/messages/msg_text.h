// The texts the message list shows: day headers ("Today", "Yesterday", a date), the time of
// day, words wrapped to a width, the one-line preview of a Markdown body, the chip colour of a
// name and byte sizes. Entry points: day_label, clock_hm_text, wrap_words, preview_of,
// name_colour_slot, size_text. Covered by src/app/messages/test/msg_text_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// at in Unix seconds, now in Unix nanoseconds; local time (UTC when it cannot be had).
std::string day_label(int64_t at, int64_t now_ns);
std::string clock_hm_text(int64_t at);
// The local day that holds at: [*lo, *hi) in Unix seconds.
void local_day_span(int64_t at, int64_t* lo, int64_t* hi);
// Words split at Unicode white space, joined by single spaces into lines no wider than width
// (a wider word stands alone).
using Text_Width = std::function<float(std::string_view)>;
// max_lines (when above 0) stops after that many lines.
std::vector<std::string> wrap_words(std::string_view text, float width, const Text_Width& measure,
                                    size_t max_lines = 0);
// The same lines appended to *out, each ended by a line feed (no line holds one); gives how
// many. For callers that keep many rows of lines without a string for each.
size_t wrap_words_into(std::string_view text, float width, const Text_Width& measure,
                       size_t max_lines, std::string* out);
// Up to about 221 bytes of the body's first text lines, without headings, tables, fences,
// list marks and link targets.
std::string preview_of(std::string_view markdown);
// The same into *out, whose room is kept from call to call.
void preview_into(std::string_view markdown, std::string* out);
// The theme slot (9 to 14) of a name's colour: FNV-1a of the lower-cased name, modulo 6.
int name_colour_slot(std::string_view name);
// "%d bytes", "%.1f KB", "%.1f MB".
std::string size_text(int64_t bytes);

} // namespace app
