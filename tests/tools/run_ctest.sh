#!/bin/bash
# tools/host/run-ctest's verdicts, with a stand-in ctest on PATH that prints a
# given output, leaves a given record of the tests' output (CTest's
# Testing/Temporary/LastTest.log) and exits with a given status: CTest's own
# status kept, whatever the test output says; no test run named; disabled
# tests (the DISABLED property, a DISABLED_ GoogleTest name run as nothing)
# and skips without their reason failing a run that passed otherwise. It runs
# the tool directly: make test's own verdict comes through the tool, so
# tools/checks/static-checks runs this too.
set -uo pipefail
# shellcheck source=tools/lib/common.sh
. "$(dirname "$0")/../../tools/lib/common.sh"
expect_args 1 1 "tests/tools/run_ctest.sh RUN_CTEST   (the path of tools/host/run-ctest)" "$@"
run_ctest=$1
scratch_dir
status=0

mkdir "$scratch/bin" "$scratch/fixtures"
# The stand-in: STANDIN names the case's directory.
cat >"$scratch/bin/ctest" <<'EOF_'
#!/bin/sh
printf '%s\n' "$PWD" "$@" >"$STANDIN/called"
[ ! -f "$STANDIN/record" ] || { mkdir -p Testing/Temporary && cp "$STANDIN/record" Testing/Temporary/LastTest.log; }
cat "$STANDIN/output"
exit "$(cat "$STANDIN/status")"
EOF_
chmod +x "$scratch/bin/ctest"

# CTest's console output of a few kinds of run.
fixture() { cat >"$scratch/fixtures/$1"; }
fixture passed <<'EOF_'
1/2 Test #1: vector_tests ..........   Passed    0.01 sec
2/2 Test #2: program_tests .........   Passed    0.20 sec

100% tests passed, 0 tests failed out of 2
EOF_
fixture failed <<'EOF_'
443/444 Test #443: program_tests .......***Failed    0.20 sec

73% tests passed, 118 tests failed out of 444

The following tests FAILED:
	443 - program_tests (Failed)
Errors while running CTest
EOF_
fixture none <<'EOF_'
Test project /build
No tests were found!!!
EOF_
# A failing test whose own output holds CTest's words for an empty list.
fixture test_says_none <<'EOF_'
1/1 Test #1: no_tests_is_a_failure .......***Failed    0.02 sec
ok: a tree never configured with tests: run-ctest: ...
No tests were found!!!

0% tests passed, 1 tests failed out of 1
EOF_
{
    echo "1/21 Test #1: package_lists_agree ......   Passed    0.01 sec"
    for i in $(seq 2 21); do
        echo "$i/21 Test #$i: ReplayMakesTheProgramsCalls/Paths.$i ...***Not Run (Disabled)   0.00 sec"
    done
    echo
    echo "100% tests passed, 0 tests failed out of 1"
    echo
    echo "The following tests did not run:"
    for i in $(seq 2 21); do
        printf '\t %2d - ReplayMakesTheProgramsCalls/Paths.%d (Disabled)\n' "$i" "$i"
    done
} | fixture disabled
fixture disabled_and_failed <<'EOF_'
1/2 Test #1: program_tests ....***Failed    0.20 sec
2/2 Test #2: allocation_sweep ....***Not Run (Disabled)   0.00 sec

0% tests passed, 1 tests failed out of 1

The following tests did not run:
	  2 - allocation_sweep (Disabled)

The following tests FAILED:
	  1 - program_tests (Failed)
EOF_
fixture skipped <<'EOF_'
1/1 Test #1: Crosscheck.Botan ....   Skipped    0.00 sec

100% tests passed, 0 tests failed out of 0

The following tests did not run:
	  1 - Crosscheck.Botan (Skipped)
EOF_
# CTest's record of the tests' output: one test's block, with OUTPUT.
record() {
    printf '%s\n' "1/1 Testing: $2" "1/1 Test: $2" 'Command: "/build/tests/x"' "Output:" \
        "----------------------------------------------------------"
    cat
    printf '%s\n' "<end of output>" "Test time =   0.00 sec" "Test Passed."
} >"$scratch/fixtures/$1"
record plain Vector.Installs <<<"[       OK ] Vector.Installs (0 ms)"
record gtest_disabled Vector.DISABLED_Installs <<'EOF_'
[==========] Running 0 tests from 0 test suites.
[  PASSED  ] 0 tests.

  YOU HAVE 1 DISABLED TEST

EOF_
record skip_reason Crosscheck.Botan <<'EOF_'
[ RUN      ] Crosscheck.Botan
crosscheck.cpp:12: Skipped
Botan is not installed (Debian: libbotan-3-dev)
[  SKIPPED ] Crosscheck.Botan (0 ms)
EOF_
record skip_mute Crosscheck.Botan <<'EOF_'
[ RUN      ] Crosscheck.Botan
crosscheck.cpp:12: Skipped

[  SKIPPED ] Crosscheck.Botan (0 ms)
EOF_

# case | ctest's status | its output | its record (-: none; stale: none,
# a disabled one left from a run before) | run-ctest's status | what it
# must say on stderr, an extended expression (-: nothing) | what it must
# add on stdout after CTest's output, the skips by reason (-: nothing)
while IFS='|' read -r case ctest_status output rec want_status want_words want_added; do
    dir=$scratch/$case
    mkdir -p "$dir/build"
    echo "# tests" >"$dir/build/CTestTestfile.cmake"
    echo "$ctest_status" >"$dir/status"
    cp "$scratch/fixtures/$output" "$dir/output"
    case $rec in
    -) ;;
    stale) mkdir -p "$dir/build/Testing/Temporary" && cp "$scratch/fixtures/gtest_disabled" "$dir/build/Testing/Temporary/LastTest.log" ;;
    *) cp "$scratch/fixtures/$rec" "$dir/record" ;;
    esac
    got=0
    STANDIN=$dir PATH=$scratch/bin:$PATH "$run_ctest" "$dir/build" -L sweep --output-on-failure \
        >"$dir/stdout" 2>"$dir/stderr" || got=$?
    problem=""
    if [ "$got" -ne "$want_status" ]; then
        problem="exit status $got, expected $want_status"
    elif [ "$want_words" = - ] && [ -s "$dir/stderr" ]; then
        problem="said something, expected nothing"
    elif [ "$want_words" != - ] && ! grep -Eq -- "$want_words" "$dir/stderr"; then
        problem="did not say /$want_words/"
    elif ! head -c "$(wc -c <"$dir/output")" "$dir/stdout" | cmp -s "$dir/output" -; then
        problem="did not pass CTest's output on as it was"
    elif [ "$(tail -c +"$(($(wc -c <"$dir/output") + 1))" "$dir/stdout")" != "$([ "$want_added" = - ] || printf '%b' "$want_added")" ]; then
        problem="added to CTest's output: $(tail -c +"$(($(wc -c <"$dir/output") + 1))" "$dir/stdout"), expected: $want_added"
    elif [ "$(cat "$dir/called")" != "$(printf '%s\n' "$dir/build" --no-tests=error -L sweep --output-on-failure)" ]; then
        problem="ran ctest elsewhere or with other arguments: $(cat "$dir/called")"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL: $case: $problem; its stderr:"
        sed 's/^/    /' "$dir/stderr"
        status=1
    else
        echo "ok: $case: status $got$([ ! -s "$dir/stderr" ] || echo ": $(cat "$dir/stderr")")"
    fi
done <<'EOF_'
all_passed|0|passed|plain|0|-|-
failed|8|failed|plain|8|-|-
interrupted|130|failed|-|130|-|-
no_test|8|none|-|8|^run-ctest: CTest ran no test in .*/no_test/build; that is a failure, not a pass$|-
a_test_says_no_tests_were_found|8|test_says_none|-|8|-|-
disabled_property|0|disabled|plain|1|^run-ctest: disabled, so never run \(20\): ReplayMakesTheProgramsCalls/Paths\.2, .*Paths\.21; enable them|-
disabled_and_failed|8|disabled_and_failed|-|8|^run-ctest: disabled, so never run \(1\): allocation_sweep;|-
gtest_disabled_prefix|0|passed|gtest_disabled|1|^run-ctest: disabled, so never run \(1\): Vector\.DISABLED_Installs;|-
stale_record|0|passed|stale|0|-|-
skip_with_reason|0|skipped|skip_reason|0|-|run-ctest: 1 case skipped, and why:\n  1: Botan is not installed (Debian: libbotan-3-dev) (Crosscheck.Botan)
skip_without_reason|0|skipped|skip_mute|1|^run-ctest: skipped without saying why \(1\): Crosscheck\.Botan; give each skip its reason|-
EOF_
exit "$status"
