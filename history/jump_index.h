// Folders from the file-search service for folder jumping: the "folder:" query text, the
// exchange through the service's client on a thread of its own (waited for a bounded time; any
// failure is no answer), and the ranking of the folders it returns (the name against the last
// word, under home, shallow, outside noise folders such as node_modules). Entry points:
// index_query_text, index_rank, index_ask_at, index_ask. Covered by history/test/jump_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jump {

inline constexpr std::string_view index_socket = "/run/kivofind/kivofind.sock";
// The service is waited for at most this long.
inline constexpr int index_wait_ms = 400;

// `folder: path:"w1" ... name:"last"` (double quotes left out of the words), with
// ` under:"folder"` when under is not empty.
std::string index_query_text(std::span<const std::string> words, const std::string& under);
// The returned folders that match the words, best first, that exist, at most want (home: $HOME
// as the caller's environment has it, empty for none; folders under it rank higher).
std::vector<std::string> index_rank(const std::vector<std::string>& names,
                                    std::span<const std::string> words, size_t want,
                                    std::string_view home);
// Asks the service at socket_path; false when there is no valid answer within wait_ms.
bool index_ask_at(const std::string& socket_path, int wait_ms, std::span<const std::string> words,
                  size_t want, const std::string& under, std::vector<std::string>& answer,
                  const std::string& home);
// index_ask_at on the service's socket with its time bound and the process's HOME (an
// Index_Ask for resolve).
bool index_ask(std::span<const std::string> words, size_t want, const std::string& under,
               std::vector<std::string>& answer);

} // namespace jump
