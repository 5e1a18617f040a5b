#!/bin/sh
# Rewrites the golden pictures of the terminal view's tests from the current drawing code (run
# after a deliberate change of how line art or shaped text is drawn, then look at the pictures before
# committing).
#   term/draw/test/golden/regenerate.sh [build folder, default build/test]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/../../build/test}
cd "$here"
KIVO_WRITE_GOLDEN=1 "$build/tests/term_draw_test" --gtest_filter='ViewGolden.*'
pngcheck -q test/golden/*.png
