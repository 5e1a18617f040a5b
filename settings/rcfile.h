// Reading a settings text into the registry and the library's plain text and file form:
// every setting absent from the text returns to its default, refused values keep the setting as
// it was, and keys no setting has are kept. Entry points: load_text, save_text, load_file,
// save_file. Covered by settings/test/rcfile_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace settings {

// A text's key = value pairs in file order: lines trimmed, empty ones and those beginning with
// "#", ";" or "[" skipped, split at the first "=" (not the first character).
std::vector<Kept_Line> text_pairs(std::string_view text);
// The pairs after the registry's migrate hook has seen them as a key -> value map: the pairs
// it left alone in file order, then the entries it added or changed.
std::vector<Kept_Line> migrated_pairs(Registry& r, const std::vector<Kept_Line>& pairs);
// Applies a whole text (through the migrate hook when the registry has one); answers the keys whose
// stored value changed, in registration order.
std::vector<std::string> load_text(Registry& r, std::string_view text, Origin origin);
// The pairs a writer puts back as they stand: those whose key no setting has, and those whose
// refused value left their setting as it was.
std::vector<Kept_Line> lines_to_keep(Registry& r, const std::vector<Kept_Line>& pairs);
// "key = value" for every setting that differs from its default (one line per list item),
// then the kept lines.
std::string save_text(Registry& r);
// With a path: the file (or the empty text when it does not exist) through load_text; a file
// that cannot be read is left alone.
void load_file(Registry& r);
// Writes save_text to the path (through a temporary file and a rename); false without a path or
// when writing fails.
bool save_file(Registry& r);

} // namespace settings
