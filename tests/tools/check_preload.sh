#!/bin/bash
# tools/checks/check-preload: it passes on this checkout, and fails, naming the
# file and line, on a copy where a test sets LD_PRELOAD itself (in C++ and
# in a shell test) or calls setenv on it; the one place allowed stays allowed.
# Usage: tests/tools/check_preload.sh TOOL CHECKOUT
set -uo pipefail
# shellcheck source=tests/tools/shell_test.sh
. "$(dirname "$0")/shell_test.sh"
tool=$1
checkout=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/check_preload.XXXXXX") || exit 1
trap 'rm -rf -- "$scratch"' EXIT

out=$("$tool" "$checkout" 2>&1) || fail "it fails on the checkout itself: $out"

# slip FILE TEXT PATTERN: TEXT added to a fresh copy's FILE must fail the
# check with a line naming FILE:LINE.
slip() {
    local file=$1 text=$2 copy=$scratch/copy out rc
    rm -rf -- "$copy"
    mkdir -p "$copy/debian"
    cp -R "$checkout/tests" "$copy/tests"
    cp -R "$checkout/debian/tests" "$copy/debian/tests"
    mkdir -p "$(dirname "$copy/$file")"
    printf '%s\n' "$text" >>"$copy/$file"
    local line
    line=$(wc -l <"$copy/$file")
    out=$("$tool" "$copy" 2>&1)
    rc=$?
    if [ $rc -ne 1 ]; then
        fail "'$text' in $file: status $rc, expected 1 ($out)"
    elif [[ $out != *"$file:$line sets LD_PRELOAD itself: start the program with preloaded_command"* ]]; then
        fail "'$text' in $file: not named as $file:$line: $out"
    else
        echo "ok: $out"
    fi
}
# The variable's name apart, so that this file plants the slips without
# holding them as they stand, for checks that search the tree for them.
preload=LD_PRELOAD
slip tests/process/fault_tests.cpp "    std::vector<std::string> env = {std::string(\"$preload=\") + SHIM_LIBRARY};"
slip tests/sweep/finding_reproducer.cpp '    setenv("LD_PRELOAD", SHIM_LIBRARY, 1);'
# shellcheck disable=SC2016 # a line of shell, planted as it is
slip tests/tools/install_packages_needs.sh 'LD_PRELOAD="$shim" "$program"'
slip debian/tests/fault-suite 'export LD_PRELOAD=/tmp/libshim.so'

# The one way itself is allowed.
rm -rf -- "$scratch/copy"
mkdir -p "$scratch/copy/debian"
cp -R "$checkout/tests" "$scratch/copy/tests"
cp -R "$checkout/debian/tests" "$scratch/copy/debian/tests"
printf '%s\n' "    const std::string preload = \"$preload=\" + preload_path(scratch);" >>"$scratch/copy/tests/harness/selftest_run.cpp"
out=$("$tool" "$scratch/copy" 2>&1) || fail "preloaded_command's own file is refused: $out"

# Not a checkout: said so, status 2.
out=$("$tool" "$scratch/nowhere" 2>&1)
rc=$?
if [ $rc -ne 2 ] || [[ $out != *"has no tests/ directory"* ]]; then
    fail "a tree without tests/: status $rc, $out"
fi
exit "$status"
