#!/bin/sh
# Rewrites the golden pictures of the Preferences window (run after a deliberate change of how
# Preferences is drawn, then look at the pictures before committing).
#   src/app/program/test/golden/regenerate-prefs.sh [build folder, default build/test]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/../../../build/test}
cd "$here"
KIVO_WRITE_GOLDEN=1 "$build/tests/kivoterm_window_settings_test" --gtest_filter='*PreferencesShotsAndWalk*'
pngcheck -q test/golden/prefs_*.png
