#!/bin/sh
# Writes the scroll bar's golden picture (scrollbar_always.png) again from the running program;
# look at the picture before committing.
#   src/app/program/test/golden/regenerate-scrollbar.sh [build folder, default build/test]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/../../../build/test}
cd "$here"
KIVO_WRITE_GOLDEN=1 "$build/tests/kivoterm_window_pictures_test" --gtest_filter='KivotermWindow.ScrollBarGolden'
pngcheck -q test/golden/scrollbar_always.png
