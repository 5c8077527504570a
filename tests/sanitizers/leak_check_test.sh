#!/usr/bin/env bash
# LeakSanitizer, with the project's suppressions, reports a leak of the
# program's kind made through the toolkit, and stays quiet for the same window
# without it. DISPLAY must name a running X server.
#   leak_check_test.sh PROBE leak|clean
set -uo pipefail
[ $# -eq 2 ] && { [ "$2" = leak ] || [ "$2" = clean ]; } || { echo "usage: leak_check_test.sh PROBE leak|clean" >&2; exit 2; }
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

# As in the sanitizer step of scripts/test.sh.
export G_SLICE=always-malloc G_DEBUG=gc-friendly
export XDG_CONFIG_DIRS="$here/config:${XDG_CONFIG_DIRS:-/etc/xdg}"
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=20:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0:exitcode=23"

if [ "$2" = leak ]; then
    out=$("$probe" --extra-ref 2>&1 </dev/null)
    status=$?
    echo "$out"
    [ "$status" -eq 23 ] || fail "the probe ended with $status, not with LeakSanitizer's 23"
    grep -q 'window drawn and closed' <<<"$out" || fail "the window was not drawn"
    grep -q 'ERROR: LeakSanitizer: detected memory leaks' <<<"$out" || fail "no leak report"
    # The caption's layout, allocated through the toolkit from the probe's code.
    grep -qE 'in Gtk::Widget::create_pango_layout\(' <<<"$out" || fail "the report does not name the layout"
    grep -qE 'in .*draw_scene.*lsan_probe\.cpp' <<<"$out" || fail "the report does not reach the probe's draw_scene"
    echo "the layout with a reference nobody gave back was reported"
else
    out=$("$probe" 2>&1 </dev/null)
    status=$?
    echo "$out"
    [ "$status" -eq 0 ] || fail "the probe ended with $status"
    grep -q 'window drawn and closed' <<<"$out" || fail "the window was not drawn"
    ! grep -q 'Sanitizer' <<<"$out" || fail "a sanitizer reported something"
    echo "the same window without the leak ended clean"
fi
