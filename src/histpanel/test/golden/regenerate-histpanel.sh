#!/bin/sh
# Writes the history panel's layout goldens (histpanel_scale1.txt, histpanel_scale2.txt) again
# from the current layout code; look at the diff before committing.
#   src/histpanel/test/golden/regenerate-histpanel.sh [BUILD_DIR]   (default build/test)
set -e
build=${1:-build/test}
KIVO_UPDATE_GOLDENS=1 "$build/tests/histpanel_test" --gtest_filter='HistPanel.LayoutGoldensAtTwoScales'
