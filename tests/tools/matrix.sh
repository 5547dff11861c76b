#!/bin/bash
# tools/matrix/matrix-run and tools/matrix/matrix-report: the run, in a scratch copy of
# the tools, with a stand-in make whose status and summary each cell gets
# from the case: every cell's record says what its make said (passed,
# failed, not available here; the tests' counts), the run exits 1 when any
# cell failed and names it, and the results file lists the cells that did
# not pass. Then the report alone, from records made here.
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"
tree=$scratch/tree
tools_copy "$source" "$tree"
# A smaller matrix (SELFTEST_MATRIX): two of the real one's suites and its
# architectures, as its reader gives them. The run lists every cell of the
# matrix once, which on the whole one takes longer than the run here.
{
    for s in bullseye trixie; do matrix_row "$s"; done
    for a in $(matrix_arches); do echo "arch $a $("$source/tools/matrix/matrix-query" arch "$a")"; done
} >"$scratch/matrix"
export SELFTEST_MATRIX=$scratch/matrix
# make: the cell is its build tree's name; MAKE_FAILS names those that fail
# (a test cell saying CTest's summary, one test failed), MAKE_ABSENT those
# the archive does not serve.
# shellcheck disable=SC2016 # the stand-in's own expansions
stand_in make 'for a; do case $a in BUILD=*) cell=${a##*/} ;; esac; done
if [[ " ${MAKE_ABSENT:-} " == *" $cell "* ]]; then
    echo "package: not available here: the archive lists but does not serve libfoo"
    exit 3
fi
failed=0
[[ " ${MAKE_FAILS:-} " != *" $cell "* ]] || failed=1
case $cell in
*-test*) echo "$((100 - 5 * failed))% tests passed, $failed tests failed out of 20" ;;
esac
if ((failed)); then
    echo "make: *** [Makefile:178: $cell] Error 8"
    exit 2
fi'

# Each case runs on what the one before it left (a partial run replaces
# its own cells' records alone).
# case | matrix-run's arguments | SUITES | CELLS | cells failing | cells not available | status | what it must say | what it must not say (;-separated)
while IFS='|' read -r case args suites cells fails absent want says never; do
    got=0
    # shellcheck disable=SC2086 # the arguments, one word each
    result=$(SUITES=$suites CELLS=$cells MAKE_FAILS=$fails MAKE_ABSENT=$absent SLOTS=2 JOBS=1 \
        "$tree/tools/matrix/matrix-run" $args 2>&1) || got=$?
    results=$tree/results
    [ -z "$args" ] || results=$tree/build-matrix
    result+=$'\n'$(awk -F'\t' 'NR > 1 { print "record " $1 "=" $3 " (" $7 ")" }' "$results/results.tsv" 2>&1)
    result+=$'\n'$(sed -n '/^## Cells that did not pass/,/^## /s/^| \([^ ]*\) | .* | \([^|]*\) | [^|]* |$/not passed: \1 \2/p' \
        "$results/results.md" 2>&1)
    expect_row "$case" "$want" "$got" "$result" "$says" "$never"
done <<'EOF'
every cell passing||trixie|run test|||0|^record trixie/run=passed \(\)$;^record trixie/test=passed \(20 / 0 / 0\)$|failed;^not passed
a test cell failing||trixie|run test|trixie-test||1|^record trixie/test=failed \(19 / 0 / 1\)$;^record trixie/run=passed;matrix-run: failed: trixie/test;^not passed: trixie/test failed|=passed \(19
a partial run passing, an earlier failure kept||trixie|run|||0|^record trixie/run=passed \(\)$;^record trixie/test=failed \(19 / 0 / 1\)$;^not passed: trixie/test failed|matrix-run: failed
a cell the archive does not serve||bullseye|cross||bullseye-run-arm64|0|^record bullseye/run-arm64=not available here \(\)$;^record bullseye/run-i386=passed;^not passed: bullseye/run-arm64 not available here|^record bullseye/.*=failed;matrix-run: failed
cells failing in two suites||bullseye trixie|run|bullseye-run trixie-run||1|^record trixie/run=failed;^record bullseye/run=failed;matrix-run: failed: .*trixie/run;matrix-run: failed: .*bullseye/run|^record (trixie|bullseye)/run=passed
CI's cells, one failing|--ci|trixie||trixie-test-boringssl||1|^record trixie/test-boringssl=failed;^record trixie/test=passed;^record trixie/test-clang=passed;^record trixie/test-riscv64=passed;matrix-run: failed: trixie/test-boringssl|^record trixie/test-boringssl=passed
EOF

# The report alone, on the whole matrix: every record's row, the cells that
# did not pass with their command and first error, the skips, and the
# findings.
unset SELFTEST_MATRIX
records=$scratch/records.tsv findings=$scratch/findings.tsv
{
    printf 'cell\tdate\tresult\tlibcrypto\tcompiler\tcmake\ttests\tsweep\tinstruction ratio\tseconds\tcommand\tskipped, and why\tfirst error\tcross-checks of the vectors\n'
    printf 'sid/test\t2027-01-01\tpassed\tlibssl3t64 3.6.0-1\tg++ 15\t4.1\t400 / 2 / 0\t7830 points, 0 findings\t\t300\tmake test DIST=sid\t2: no Go here\t\tlibgcrypt 1.11\n'
    printf 'trixie/test\t2027-01-01\tfailed\tlibssl3t64 3.5.4-1\tg++ 14\t3.31\t399 / 2 / 1\t\t\t280\tmake test DIST=trixie\t\tFAILED: Vectors.one\t\n'
    printf 'trixie/run-arm64\t2027-01-01\tnot available here\t\t\t\t\t\t\t20\tmake run DIST=trixie ARCH=arm64\t\tnot available here: libfoo\t\n'
    printf 'trixie/run\t2027-01-01\tpassed\tlibssl3t64 3.5.4-1\tg++ 14\t3.31\t\t\t\t30\tmake run DIST=trixie\t\t\t\n'
} >"$records"
: >"$findings"
got=0
result=$("$source/tools/matrix/matrix-report" "$records" "$findings" 2>&1) || got=$?
# shellcheck disable=SC2016 # the report's backquotes, not the shell's
expect "a report with a failed cell" 0 "$got" "$result" \
    '^\| trixie/run \| 2027-01-01 \| passed \|' '^\| trixie/test \| 2027-01-01 \| failed \|' \
    '^## Cells that did not pass$' '^\| trixie/test \| `make test DIST=trixie` \| failed \| FAILED: Vectors.one \|$' \
    '^\| trixie/run-arm64 \| `make run DIST=trixie ARCH=arm64` \| not available here \|' \
    '!^\| (sid/test|trixie/run) \| `' '^\| sid/test \| 2: no Go here \|$' 'None in the cells run\.$'
# The matrix's suite order: trixie's rows before sid's.
if ! grep -E '^\| (trixie|sid)/' <<<"$result" | head -n 1 | grep -q trixie; then
    echo "FAIL: the report's rows are not in the matrix's suite order"
    status=1
fi
said="hang (no exit in 5 s) at allocation 3, in the program's library call RSA_new after 0 had returned, inside the library's initialisation; library stack, innermost first: libcrypto.so.3+0x1f00"
{
    printf 'cell\tlibcrypto\tfinding\tkind\twhat\tallocations\tcall\treturned\tinitialisation\twrote\tstack\tproofs\tsaid\n'
    printf 'sid/test\tlibssl3t64 3.6.0-1\t1\thang\thang (no exit in 5 s)\t3\tRSA_new\t0\tyes\t\tlibcrypto.so.3+0x1f00\t\t%s\n' "$said"
} >"$findings"
grep -v '^trixie/test' "$records" >"$records.passed"
got=0
result=$("$source/tools/matrix/matrix-report" "$records.passed" "$findings" 2>&1) || got=$?
# shellcheck disable=SC2016 # the report's backquotes, not the shell's
expect "a report without failures, with a finding" 0 "$got" "$result" \
    '!^\| trixie/test \| `' '^\| trixie/run-arm64 \| `make run DIST=trixie ARCH=arm64` \| not available here \|' \
    '^1\. hang \(no exit in 5 s\) at allocation 3' '^   - versions: libssl3t64 3\.6\.0-1 \(allocation 3\)$' '^   - cells: sid/test$' \
    '!None in the cells run'
# A findings table that lacks a column the report reads fails it, naming
# the file and the column.
cut -f1-10,12- "$findings" >"$findings.short"
got=0
result=$("$source/tools/matrix/matrix-report" "$records.passed" "$findings.short" 2>&1) || got=$?
expect "a findings table without its stack column" 1 "$got" "$result" \
    "^matrix-report: $findings.short: no column \"stack\"" '!^1\. '
exit "$status"
