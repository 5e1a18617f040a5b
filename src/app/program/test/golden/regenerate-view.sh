#!/bin/sh
# Rewrites the golden pictures of the terminal view in the whole program (run after a deliberate
# change of how splits are drawn, then look at the pictures before committing).
#   src/app/program/test/golden/regenerate-view.sh [build folder, default build/test]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/../../../build/test}
cd "$here"
KIVO_WRITE_GOLDEN=1 "$build/tests/kivoterm_view_test"
KIVO_WRITE_GOLDEN=1 "$build/tests/kivoterm_scripts_test"
pngcheck -q test/golden/view_*.png
