#!/usr/bin/env bash
# The stimulus timing tests on the displays the main run does not give: with
# the display's refresh reports turned off (the disc drawn at once), and on a
# fresh virtual X server with a compositing manager.
#   stimulus_paths_test.sh FORM_TESTS
set -euo pipefail
form_tests=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
echo "== refresh reports turned off"
VELANTIS_REFRESH_REPORTS=0 "$form_tests" --gtest_filter='StimulusTiming.*'
echo "== under a compositing manager"
"$top/scripts/with-xvfb.sh" --compositor "$form_tests" --gtest_filter='StimulusTiming.*'
