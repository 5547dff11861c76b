#!/bin/bash
# The Makefile's verdicts: make test and make findings fail with CTest's own
# status and still show the findings line or the summary, make run fails with
# a failing self-test, and each passes when what it ran passed. Stand-ins for
# cmake, ctest and the program stand first on PATH and in the build tree, and
# installing packages and naming the loaded libcrypto are left out
# (INSTALL_NEEDS and VERSION_LINE set to nothing), so that each goal takes a
# fraction of a second. A recipe's lost status is make test's own lost
# status, so tools/checks/static-checks runs this too.
set -uo pipefail
# shellcheck source=tools/lib/common.sh
. "$(dirname "$0")/../../tools/lib/common.sh"
expect_args 1 1 "tests/tools/make_goals.sh SOURCE_DIR   (the top of the source tree, with the Makefile)" "$@"
source_dir=$1
scratch_dir
status=0

mkdir "$scratch/bin"
# STANDIN names the case's directory: ctest prints its arguments and
# output, leaves a sweep's summary and tables where the case has them, and
# exits with the case's status; cmake does nothing.
cat >"$scratch/bin/ctest" <<'EOF_'
#!/bin/sh
echo "stand-in ctest: $*"
[ ! -d "$STANDIN/findings" ] || cp -r "$STANDIN/findings" .
cat "$STANDIN/output"
exit "$(cat "$STANDIN/status")"
EOF_
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/cmake"
chmod +x "$scratch/bin/ctest" "$scratch/bin/cmake"
# The program: the lines and status of the case.
program() {
    printf '#!/bin/sh\n'
    printf 'echo "%s"\n' "Vector 0 passed!" "Vector 1 $1!" "Vector 2 passed!"
    printf 'exit %s\n' "$2"
}
summary="Library findings of the allocation sweep: 2 (7830 of 7830 allocations failed in turn)
library finding 1: SIGABRT at allocation 2491, in the program's library call RSA_new() after 0 had returned
library finding 2: hang (no exit in 5 s) at allocation 3, in the program's library call RSA_new() after 0 had returned"
# sweep_findings DIR: the sweep's summary and its tables, in DIR/findings.
sweep_findings() {
    mkdir -p "$1/findings"
    printf '%s\n' "$summary" >"$1/findings/summary.txt"
    printf 'finding\tkind\twhat\tallocations\n1\tSIGABRT\tSIGABRT\t2491\n2\thang\thang (no exit in 5 s)\t3\n' \
        >"$1/findings/summary.tsv"
    printf 'covered\tfindings\n7830\t2\n' >"$1/findings/sweep.tsv"
}

# goal | ctest's status and summary line (-: no summary) | whether a summary
# is left from a run before | the program's status | make's status | what
# its output must hold, extended expressions separated by ~ | what it must
# not hold (-: nothing)
while IFS='|' read -r case goal ctest_status ctest_line findings stale program_status want_status want_words unwanted; do
    dir=$scratch/$case
    mkdir -p "$dir/build"
    echo "# tests" >"$dir/build/CTestTestfile.cmake"
    echo "$ctest_status" >"$dir/status"
    printf '%s\n' "$ctest_line" >"$dir/output"
    [ "$findings" = no ] || sweep_findings "$dir"
    [ "$stale" = no ] || sweep_findings "$dir/build"
    if [ "$program_status" = 0 ]; then
        program passed 0 >"$dir/build/rsa-oaep-selftest"
    else
        program failed "$program_status" >"$dir/build/rsa-oaep-selftest"
    fi
    chmod +x "$dir/build/rsa-oaep-selftest"
    got=0
    # Nothing of a make this runs under (its command line travels in
    # MAKEFLAGS), nor of a build it was given; make's words in English,
    # which the cases read.
    out=$(env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u BUILD LC_ALL=C STANDIN="$dir" PATH="$scratch/bin:$PATH" \
        make -C "$source_dir" --no-print-directory "$goal" "BUILD=$dir/build" LIBCRYPTO=openssl DIST= ARCH= \
        JOBS=1 INSTALL_NEEDS=: VERSION_LINE=: CMAKE_FLAGS= CTEST_FLAGS= 2>&1) || got=$?
    problem=""
    if [ "$got" -ne "$want_status" ]; then
        problem="exit status $got, expected $want_status"
    else
        IFS='~' read -r -a words <<<"$want_words"
        for w in "${words[@]}"; do
            grep -Eq -- "$w" <<<"$out" || problem+="no /$w/; "
        done
        if [ "$unwanted" != - ] && grep -Eq -- "$unwanted" <<<"$out"; then
            problem+="said /$unwanted/"
        fi
    fi
    if [ -n "$problem" ]; then
        echo "FAIL: $case: make $goal: $problem; its output:"
        printf '%s\n' "$out" | sed 's/^/    /'
        status=1
    else
        echo "ok: $case: make $goal: status $got"
    fi
done <<'EOF_'
test_passed|test|0|100% tests passed, 0 tests failed out of 444|no|no|0|0|stand-in ctest: --no-tests=error --output-on-failure --parallel 1$~^100% tests passed|library findings
test_failed|test|8|73% tests passed, 118 tests failed out of 444|no|no|0|2|^73% tests passed, 118 tests failed out of 444$~\[Makefile:[0-9]+: test\] Error 8$|-
test_passed_with_findings|test|0|100% tests passed, 0 tests failed out of 444|yes|no|0|0|^library findings: 2 \(1 SIGABRT, 1 hang\): SIGABRT at allocation 2491; hang at allocation 3; |-
test_failed_with_findings|test|8|99% tests passed, 1 tests failed out of 444|yes|no|0|2|^library findings: 2 ~\[Makefile:[0-9]+: test\] Error 8$|-
test_findings_of_a_run_before|test|0|100% tests passed, 0 tests failed out of 444|no|yes|0|0|^100% tests passed|library findings
test_no_test|test|8|No tests were found!!!|no|no|0|2|^run-ctest: CTest ran no test in .*; that is a failure~\[Makefile:[0-9]+: test\] Error 8$|-
findings_passed|findings|0|100% tests passed, 0 tests failed out of 20|yes|no|0|0|stand-in ctest: --no-tests=error -L sweep --output-on-failure$~^library finding 2: hang|-
findings_failed|findings|8|95% tests passed, 1 tests failed out of 20|yes|no|0|2|^library finding 1: SIGABRT~\[Makefile:[0-9]+: findings\] Error 8$|-
findings_failed_without_summary|findings|8|95% tests passed, 1 tests failed out of 20|no|no|0|2|\[Makefile:[0-9]+: findings\] Error 8$|-
run_passed|run|0|-|no|no|0|0|^Vector 1 passed!$|Error
run_failed|run|0|-|no|no|1|2|^Vector 1 failed!$~\[Makefile:[0-9]+: run\] Error 1$|-
EOF_
exit "$status"
