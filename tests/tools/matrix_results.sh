#!/bin/bash
# tools/matrix/matrix-run and tools/matrix/matrix-report on stand-in cells: a copy of the
# tools whose make is a stand-in writing what a test cell leaves (its log's
# totals, the sweep's tables, a reproducer's directory). A partial run keeps
# the other cells' rows and findings as they were, the findings keep their
# numbers, and every reproducer cited is either here or marked as gone, with
# the run it came from and the command that makes it again.
set -uo pipefail
# shellcheck source=tests/tools/shell_test.sh
. "$(dirname "$0")/shell_test.sh"
expect_args 1 1 "tests/tools/matrix_results.sh TOOLS   (the tools/ directory)" "$@"
tools=$(cd "$1" && pwd)
scratch_dir

tree=$scratch/tree
mkdir -p "$tree/results" "$scratch/bin"
tools_copy "$tools/.." "$tree"
# The stand-in make: `make test DIST=SUITE ... BUILD=DIR ...`, each suite
# with a finding of its own (trixie's a SIGABRT, forky's a hang).
cat >"$scratch/bin/make" <<'EOF'
#!/bin/bash
for a in "$@"; do
    case $a in
    DIST=*) suite=${a#DIST=} ;;
    BUILD=*) build=${a#BUILD=} ;;
    esac
done
mkdir -p "$build/Testing/Temporary"
case $suite in
trixie) version="libssl3t64 3.5.10-1~deb13u1" kind=SIGABRT what=SIGABRT point=2491 stack="gsignal < abort < OPENSSL_die" ;;
*) version="libssl3t64 3.6.5-1" kind=hang what="hang (no exit in 5 s)" point=4 stack="pthread_once < CRYPTO_THREAD_run_once" ;;
esac
echo "$version" >"$build/libcrypto-version"
mkdir -p "$build/findings/allocation-$point"
: >"$build/Testing/Temporary/LastTest.log"
printf 'covered\tallocations\tseconds\tworkers\tdelivered\tfailing_runs\tfindings\tfinding_runs\n7000\t7000\t60.0\t4\t7000\t20\t1\t1\n' \
    >"$build/findings/sweep.tsv"
said="$what at allocation $point, in the program's library call RSA_new after 0 had returned, inside the library's initialisation; library stack, innermost first: $stack"
{
    printf 'finding\tkind\twhat\tallocations\tcall\treturned\tinitialisation\twrote\tstack\tproofs\tsaid\n'
    printf '1\t%s\t%s\t%s\tRSA_new\t0\tyes\t\t%s\t%s\t%s\n' "$kind" "$what" "$point" "$stack" \
        "$PWD/$build/findings/allocation-$point: it ended as the sweep saw" "$said"
} >"$build/findings/summary.tsv"
echo "100% tests passed, 0 tests failed out of 10"
EOF
chmod +x "$scratch/bin/make"
# matrix SUITES CELLS: make matrix of those.
matrix() {
    (cd "$tree" && PATH=$scratch/bin:$PATH SUITES=$1 CELLS=$2 SLOTS=4 tools/matrix/matrix-run >"$scratch/run.log" 2>&1) ||
        fail "matrix-run SUITES='$1' CELLS='$2': $(tail -n 3 "$scratch/run.log")"
}
records=$tree/results/results.tsv findings=$tree/results/results-findings.tsv report=$tree/results/results.md
today=$(date -u +%F)
# Whether the report's first two findings are trixie's and forky's, in
# that order.
numbered() {
    grep -q '^1\. SIGABRT at allocation 2491' "$report" && grep -q '^2\. hang (no exit in 5 s) at allocation 4' "$report"
}
# The proof line of finding N in the report.
proof() {
    awk -v n="$1" '$0 ~ "^" n "\\. " { on = 1; next } /^[0-9]+\. / { on = 0 } on && /proven by/' "$report"
}

# A whole run of four cells, dated as an earlier one.
matrix "trixie forky" "test compilers"
sed -i "s/\t$today\t/\t2026-12-01\t/" "$records"
others_before=$(grep -v '^trixie/test	' "$records")
findings_before=$(grep -v '^trixie/test	' "$findings")
# Trees of the earlier run, since removed.
rm -rf "$tree/build-matrix/trixie-test-clang" "$tree/build-matrix/forky-test"

# A partial run: trixie/test alone.
matrix trixie test
[ "$(grep -v '^trixie/test	' "$records")" = "$others_before" ] || fail "the other cells' rows changed: $(cat "$records")"
[ "$(grep -v '^trixie/test	' "$findings")" = "$findings_before" ] ||
    fail "the other cells' findings changed: $(cat "$findings")"
[ "$(grep -c $'^trixie/test\t' "$findings")" -eq 1 ] || fail "trixie/test's finding not once: $(cat "$findings")"
# The sweep's figures, from its table.
[ "$(awk -F'\t' '$1 == "trixie/test" { print $8 }' "$records")" = "7000 points, 1 findings" ] ||
    fail "trixie/test's sweep field: $(grep '^trixie/test	' "$records")"
# The numbers follow the matrix's order, whichever run wrote which cells.
numbered || fail "the findings were renumbered: $(grep '^[0-9]\. ' "$report")"
# Finding 1: this run's reproducer, which is here.
want="   - proven by its reproducer (make findings), in the run of $today: build-matrix/trixie-test/findings/allocation-2491: it ended as the sweep saw"
[ "$(proof 1)" = "$want" ] || fail "finding 1's proof: '$(proof 1)', expected '$want'"
# Finding 2: forky/test's directory is gone; forky/test-clang's, of the
# earlier run, is here.
want="   - proven by its reproducer (make findings), in the run of 2026-12-01: build-matrix/forky-test-clang/findings/allocation-4: it ended as the sweep saw"
[ "$(proof 2)" = "$want" ] || fail "finding 2's proof: '$(proof 2)', expected '$want'"
# Every directory the report cites as here is here.
grep -o 'in the run of [0-9-]*: build-matrix/[^:]*' "$report" | sed 's/.*: //' | while IFS= read -r dir; do
    [ -d "$tree/$dir" ] || echo "FAIL: the report cites $dir, which is not there"
done | grep . && status=1

# No directory of finding 2 is left: it is marked, with the command that
# makes it again.
rm -rf "$tree/build-matrix/forky-test-clang"
(cd "$tree" && tools/matrix/matrix-report results/results.tsv results/results-findings.tsv >results/results.md)
want="   - proven by its reproducer (make findings), in the run of 2026-12-01, whose directory is not here now (\`make test DIST=forky CROSSCHECK_GO=yes CMAKE_FLAGS='-DSELFTEST_WERROR=ON' BUILD=build-matrix/forky-test\` makes it again): build-matrix/forky-test/findings/allocation-4: it ended as the sweep saw"
[ "$(proof 2)" = "$want" ] || fail "finding 2's proof, all gone: '$(proof 2)', expected '$want'"

# Both of trixie's cells again: their findings, now written last, keep
# their number.
matrix trixie "test compilers"
numbered || fail "the findings were renumbered after trixie's cells ran again: $(grep '^[0-9]\. ' "$report")"

[ "$status" -ne 0 ] || echo "ok: a partial run keeps the other cells' rows and findings; findings keep their numbers; cited reproducers are here or marked"
exit "$status"
