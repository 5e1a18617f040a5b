// Canonical absolute names, resolved one component at a time relative to the job's folder, with a
// choice of how much must exist; relative names between canonical paths. Used by readlink,
// realpath and ln. Covered by tools/cmd/test/files_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tools/cmd/kt/lib/io.h"

namespace kt {

struct Tool_Ctx;

enum class Canon_Mode : uint8_t {
    All_But_Last = 0, // every component but the last must exist
    Existing = 1,     // every component must exist
    Missing = 2,      // nothing need exist
};

// The canonical absolute form of `path`. With `logical` links are not read: each component is
// checked by a status that follows links and stays as written.
base::Result<std::string, Error> canon_path(Tool_Ctx& cx, std::string_view path, Canon_Mode mode,
                                            bool logical);
// The relative path leading from the folder `base` to `path`, both canonical ("." when equal).
std::string canon_relative(std::string_view path, std::string_view base);
// Whether the components of `base` are the leading components of `path`.
bool canon_has_prefix(std::string_view base, std::string_view path);

// For -R with --preserve-root: true, after saying why, when `path` is "/" once canonical.
bool preserve_root_refuses(Tool_Ctx& cx, std::string_view path);

// Links replaced in one canonicalisation before it gives up as a loop.
inline constexpr int Canon_Max_Links = 8192;

} // namespace kt
