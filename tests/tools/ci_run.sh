#!/bin/bash
# .ci/run's verdict, on a machine of 2 cores (the groups one after the
# other) and of 15 (side by side): every host stage runs whatever an earlier
# one gave, and CI exits 1 naming each failed stage and matrix cell, or 0
# saying all passed; a failed install stops it before any stage, saying so.
# .ci/run runs from a copy of it in a scratch tree, beside stand-ins for
# make, nproc, dpkg and the tools it calls (tools/host/install-packages,
# tools/checks/static-checks, tools/matrix/matrix-run, .ci/user-machine,
# .ci/documented-commands), and a matrix of its own: a host suite whose
# stages are the eight below (the test suite under qemu-user for one
# architecture, the self-test for another), and one other suite with two
# cells. Each stand-in logs its call and fails when the call matches FAIL
# (an extended expression); the stand-in matrix-run's records keep a failed
# cell of an earlier run, as tools/matrix/matrix-run keeps the rows of cells
# a run does not make; the stand-in make run prints two of the three lines
# when the call matches SHORT, and exits 0.
set -uo pipefail
# shellcheck source=tools/lib/common.sh
. "$(dirname "$0")/../../tools/lib/common.sh"
expect_args 1 1 "tests/tools/ci_run.sh CI_RUN   (the path of .ci/run)" "$@"
ci_run=$1
scratch_dir

tree=$scratch/tree
mkdir -p "$tree/.ci" "$tree/tools/lib" "$tree/tools/host" "$tree/tools/checks" "$tree/tools/matrix" "$tree/data" "$scratch/bin"
cp "$ci_run" "$tree/.ci/run"
cp "$(dirname "$ci_run")"/../tools/lib/*.sh "$tree/tools/lib/"
cat >"$tree/data/matrix" <<'EOF'
suite hostrelease archive=hostrelease arch=hostarch,testedarch,crossarch libcrypto=openssl compilers=gcc,clang cross-test=testedarch ci=
suite other archive=other arch=hostarch libcrypto=openssl compilers=gcc cross-test= ci=test,package
arch hostarch   host-linux-gnu   host-linux-gnu   host   host
arch testedarch tested-linux-gnu tested-linux-gnu tested tested
arch crossarch  cross-linux-gnu  cross-linux-gnu  cross  cross
EOF
# shellcheck disable=SC2016 # the stand-in's own expansions
printf '%s\n' '#!/bin/bash' 'name=${0##*/}' 'call="$name $*"' 'echo "$call" >>"$CALLS"' \
    'fails() { [ -n "${FAIL:-}" ] && grep -Eq -- "$FAIL" <<<"$1"; }' \
    'case $name in' \
    'nproc) echo "$CORES" ;;' \
    'dpkg) echo hostarch ;;' \
    'make)' \
    '    fails "$call" && { echo "make: *** [Makefile:1: $1] Error 8"; exit 2; }' \
    '    if [ "$1" = run ]; then' \
    '        echo "Encryption/decryption successful!"; echo "Encryption/decryption successful!"' \
    '        [ -n "${SHORT:-}" ] && grep -Eq -- "$SHORT" <<<"$call" || echo "Encryption/decryption successful!"' \
    '    fi ;;' \
    'matrix-run)' \
    '    mkdir -p build-matrix/logs; status=0' \
    '    fails "$call exits 2" && exit 2' \
    '    printf "cell\tdate\tresult\nother/run\t2026-12-01\tfailed\n" >build-matrix/results.tsv' \
    '    echo "the log of an earlier run" >build-matrix/logs/other-run.log; touch -d 2026-12-01 build-matrix/logs/other-run.log' \
    '    for cell in other/test other/package; do' \
    '        result=passed; if fails "$call $cell"; then result=failed; status=1; fi' \
    '        printf "%s\t2027-01-01\t%s\n" "$cell" "$result" >>build-matrix/results.tsv' \
    '        echo "the log of $cell" >"build-matrix/logs/${cell//\//-}.log"' \
    '    done' \
    '    echo "the results" >build-matrix/results.md; exit "$status" ;;' \
    '*) fails "$call" && { echo "$name: failed"; exit 1; } ;;' \
    'esac' \
    'exit 0' >"$scratch/standin"
chmod +x "$scratch/standin"
for name in make nproc dpkg; do
    ln -s "$scratch/standin" "$scratch/bin/$name"
done
for name in tools/host/install-packages tools/checks/static-checks tools/matrix/matrix-run .ci/user-machine .ci/documented-commands; do
    ln -s "$scratch/standin" "$tree/$name"
done

stages=(
    "static checks"
    "hostrelease: OpenSSL, g++"
    "hostrelease: AddressSanitizer and UndefinedBehaviorSanitizer"
    "hostrelease: clang"
    "hostrelease: make test as an ordinary user"
    "hostrelease: README's commands"
    "hostrelease testedarch: the test suite under qemu-user"
    "hostrelease crossarch: the self-test under qemu-user"
)
status=0
# check CASE CORES FAIL SHORT STATUS FAILED...: .ci/run on CORES, the
# stand-ins failing where FAIL and SHORT say, must exit STATUS and end with
# one "== failed: NAME" line for each FAILED (none: "== all passed"); every
# stage must have run and printed its time, in order, unless the install
# failed, when none may run.
check() {
    local case=$1 cores=$2 fail=$3 short=$4 want_status=$5 out got=0 problems="" want_failed got_failed
    shift 5
    # build-ci/ stays from the case before, as on a machine CI runs on again.
    rm -rf "$tree/build-matrix"
    : >"$scratch/calls"
    out=$(cd "$tree" && env -u SELFTEST_MATRIX PATH="$scratch/bin:$PATH" SELFTEST_RELEASE=hostrelease CALLS="$scratch/calls" \
        CORES="$cores" FAIL="$fail" SHORT="$short" .ci/run </dev/null 2>&1) || got=$?
    ((got == want_status)) || problems+=" exit status $got (expected $want_status);"
    want_failed=$(printf '== failed: %s\n' "$@")
    (($# > 0)) || want_failed="== all passed"
    got_failed=$(grep -E '^== (failed: |all passed$)' <<<"$out")
    [ "$got_failed" = "$want_failed" ] || problems+=" the verdict lines differ;"
    if [[ $fail == *install-packages* ]]; then
        ! grep -Eq '^(make|static-checks|matrix-run|user-machine|documented-commands) ' "$scratch/calls" ||
            problems+=" a stage ran after the install failed;"
    else
        [ "$(grep -E '^== .*: [0-9]+ s$' <<<"$out" | grep -vc '^== all stages')" -eq ${#stages[@]} ] ||
            problems+=" not every stage printed its time;"
        [ "$(grep -xF -f <(printf '== %s\n' "${stages[@]}") <<<"$out")" = "$(printf '== %s\n' "${stages[@]}")" ] ||
            problems+=" not every stage ran, in order;"
        grep -q '^matrix-run --ci$' "$scratch/calls" || problems+=" the matrix's cells did not run;"
    fi
    if [ -n "$problems" ]; then
        echo "FAIL: $case:$problems"
        echo "    expected: ${want_failed//$'\n'/ | }"
        echo "    output:"
        printf '%s\n' "$out" | sed 's/^/    /'
        status=1
    else
        echo "ok: $case: ${got_failed//$'\n'/ | }"
    fi
}

for cores in 2 15; do
    on="on $cores cores"
    check "all passing, $on" "$cores" "" "" 0
    check "the first stage failing, $on" "$cores" '^static-checks ' "" 1 "static checks"
    check "a middle stage failing, $on" "$cores" '^make test BUILD=build-clang ' "" 1 "hostrelease: clang"
    check "the last stage failing, $on" "$cores" '^make run ARCH=crossarch ' "" 1 "hostrelease crossarch: the self-test under qemu-user"
    check "the self-test short of a line, $on" "$cores" "" '^make run ARCH=crossarch ' 1 "hostrelease crossarch: the self-test under qemu-user"
    check "two stages failing, $on" "$cores" '^(make test BUILD=build-sanitize |user-machine )' "" 1 \
        "hostrelease: AddressSanitizer and UndefinedBehaviorSanitizer" "hostrelease: make test as an ordinary user"
    check "a matrix cell failing, $on" "$cores" 'matrix-run --ci other/package' "" 1 "matrix cell other/package"
    check "the matrix run failing with no cell, $on" "$cores" 'matrix-run --ci exits 2' "" 1 \
        "matrix cells (tools/matrix/matrix-run: exit status 2)"
    check "a stage and a cell failing, $on" "$cores" '^make test BUILD=build-testedarch |matrix-run --ci other/test' "" 1 \
        "hostrelease testedarch: the test suite under qemu-user" "matrix cell other/test"
    check "the install failing, $on" "$cores" '^install-packages ' "" 1 \
        "packages (tools/host/install-packages run test clang static package release cross cross-testedarch cross-crossarch user-machine), so no stage ran"
done
exit "$status"
