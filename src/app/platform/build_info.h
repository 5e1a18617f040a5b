// What the program says about its own build: the version, the product's web page, the build
// tag and the source revisions ("untagged" and "unknown" when the build recorded none).
#pragma once

namespace app {

extern const char* const build_version;
extern const char* const build_web_page;
extern const char* const build_tag;
extern const char* const build_revision;     // of the program's sources
extern const char* const build_lib_revision; // of the shared library's sources

} // namespace app
