// The build's texts; the build sets KIVO_BUILD_TAG and KIVO_SOURCE_REVISION on this file only.
#include "src/app/platform/build_info.h"

#ifndef KIVO_BUILD_TAG
#define KIVO_BUILD_TAG "untagged"
#endif
#ifndef KIVO_SOURCE_REVISION
#define KIVO_SOURCE_REVISION "unknown"
#endif

namespace app {

const char* const build_version = "1.0.1";
const char* const build_web_page = "https://kivoterm.org";
const char* const build_tag = KIVO_BUILD_TAG;
// The program and the shared library live in one repository, so one revision names both.
const char* const build_revision = KIVO_SOURCE_REVISION;
const char* const build_lib_revision = KIVO_SOURCE_REVISION;

} // namespace app
