#!/bin/bash
# tools/host/run-ctest must fail, saying why, on a build tree with no tests: one
# that was never configured with them, and one whose test list is empty.
set -uo pipefail
# shellcheck source=tools/lib/common.sh
. "$(dirname "$0")/../../tools/lib/common.sh"
expect_args 1 1 "tests/tools/no_tests_fail.sh RUN_CTEST   (the path of tools/host/run-ctest)" "$@"
run_ctest=$1
scratch_dir
status=0
expect_failure() {
    local what=$1 dir=$2 out
    if out=$("$run_ctest" "$dir" 2>&1); then
        echo "FAIL: run-ctest passed on $what:"
        echo "$out"
        status=1
    elif ! grep -q "run-ctest: .*$dir" <<<"$out"; then
        echo "FAIL: run-ctest failed on $what without saying why:"
        echo "$out"
        status=1
    else
        echo "ok: $what: $(grep 'run-ctest:' <<<"$out")"
    fi
}
mkdir "$scratch/unconfigured" "$scratch/empty"
expect_failure "a tree never configured with tests" "$scratch/unconfigured"
echo "# no tests" >"$scratch/empty/CTestTestfile.cmake"
expect_failure "a tree whose test list is empty" "$scratch/empty"
exit "$status"
