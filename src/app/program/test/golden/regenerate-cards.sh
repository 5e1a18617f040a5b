#!/bin/sh
# Rewrites the golden pictures of the cards and the tab strip (run after a deliberate change of
# how they are drawn, then look at the pictures before committing).
#   src/app/program/test/golden/regenerate-cards.sh [build folder, default build/test]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/../../../build/test}
KIVO_WRITE_GOLDEN=1 xvfb-run -a /usr/bin/python3 "$here/test/cards_golden_test.py" \
    "$build/bin/kivoterm"
pngcheck -q "$here"/test/golden/cards_*.png "$here"/test/golden/strip_*.png
