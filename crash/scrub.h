// Scrubbing the free text of crash reports before anything leaves the machine: file paths,
// e-mail addresses and the user's and computer's names become fixed placeholders ("<path>",
// "<file:pdf>", "<email>", "<user>", "<host>"); ill-formed UTF-8 becomes "?". Pure text work.
// Entry points: scrub_for, scrub_paths, path_replacement, scrub_email, replace_fold.
// Covered by crash/test/scrub_test.cpp.
#pragma once

#include <string>
#include <string_view>

namespace crashreport {

struct Identity {
    std::string user, full_name, host, short_host; // each may be empty
};

std::string scrub_for(std::string_view text, const Identity& id);
std::string scrub_paths(std::string_view text);
std::string path_replacement(std::string_view path);
std::string scrub_email(std::string_view text);
// The value replaced as a whole word in any letter case; the text unchanged for an empty value.
std::string replace_fold(std::string_view text, std::string_view value,
                         std::string_view replacement);

} // namespace crashreport
