#!/bin/sh
# Rewrites the golden pictures of the renderer's tests from the current drawing code (run after
# a deliberate change of what the items look like, then look at the pictures before committing).
#   render/soft/test/golden/regenerate.sh [build folder, default build/test]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/../../build/test}
cd "$here"
KIVO_WRITE_GOLDEN=1 "$build/tests/render_soft_test" --gtest_filter='SoftItems.GoldenPictures:SoftGlyphs.TextGolden:SoftImages.Golden'
KIVO_WRITE_GOLDEN=1 "$build/tests/render_soft_page_test" --gtest_filter='PageDraw.TableAgainstGoldenAndCairo'
pngcheck -q test/golden/*.png
