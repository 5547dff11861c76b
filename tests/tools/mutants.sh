#!/bin/bash
# tools/checks/mutants against a stand-in: a source tree whose "library" is one
# file its make copies, stand-in runs that fail when the library says so,
# and a table of bugs with one of each outcome. Seconds, no OpenSSL.
set -uo pipefail
# shellcheck source=tests/tools/shell_test.sh
. "$(dirname "$0")/shell_test.sh"
expect_args 1 1 "tests/tools/mutants.sh TOOLS   (the tools/ directory)" "$@"
tools=$1
if ! command -v patch >/dev/null; then
    echo "skipped: patch is not installed (make mutants installs it; apt-get install patch), and tools/checks/mutants applies its bugs with it"
    exit 0
fi
scratch_dir

# The tree: library.c becomes libcrypto.so; a source saying BROKEN does not
# build, and README is not built at all.
tree="$scratch/tree (a path with spaces)"
mkdir -p "$tree"
printf 'one\ntwo\nthree\nfour\nfive\n' >"$tree/library.c"
printf 'about\n' >"$tree/README"
printf 'libcrypto.so: library.c\n\t! grep -q BROKEN library.c\n\tcp library.c libcrypto.so\n' >"$tree/Makefile"
(cd "$tree" && make -s) || fail "the stand-in tree does not build"
cp "$tree/library.c" "$scratch/library.c.orig"

# The runs: the libcrypto line naming the tree's library, then the three
# lines; "run-bad" in the library fails a vector, "path-bad" one path.
cat >"$scratch/run" <<'EOF'
#!/bin/bash
echo "libcrypto-version: testing $TREE/libcrypto.so, stand-in"
if grep -q run-bad "$TREE/libcrypto.so"; then
    printf 'Encryption/decryption successful!\nDecryption failed!\nEncryption/decryption successful!\n'
    exit 1
fi
printf 'Encryption/decryption successful!\n%.0s' 1 2 3
EOF
cat >"$scratch/paths" <<'EOF'
#!/bin/bash
echo "libcrypto-version: testing $TREE/libcrypto.so, stand-in"
echo "path 1 of 2, default, every feature the processor has: passed"
if grep -q path-bad "$TREE/libcrypto.so"; then
    echo "path 2 of 2, without SHA-NI (OPENSSL_ia32cap=~0x0:~0x20000000): failed: exit status 1; it printed: Decryption failed!"
    exit 1
fi
echo "path 2 of 2, without SHA-NI (OPENSSL_ia32cap=~0x0:~0x20000000): passed"
EOF
# The breakpoints: hit for every symbol but one called "unreached".
cat >"$scratch/reach" <<'EOF'
#!/bin/bash
for sym in "$@"; do
    [ "$sym" = unreached ] && hits=0 || hits=3
    printf 'default\t%s\t%s\n' "$sym" "$hits"
done
EOF
chmod +x "$scratch/run" "$scratch/paths" "$scratch/reach"

# bug_diff NAME FILE LINE NEW [HEADER...]: a diff replacing line LINE of FILE
# (in the tree as it is) by NEW.
table=$scratch/table
mkdir -p "$table"
bug_diff() {
    local name=$1 file=$2 line=$3 new=$4
    shift 4
    {
        printf '%s\n' "Bug: $name" "Where: $file" "$@" ""
        diff -u --label "a/$file" --label "b/$file" "$tree/$file" <(sed "${line}s/.*/$new/" "$tree/$file")
    } >"$table/$name.diff"
}
bug_diff caught-by-run library.c 3 run-bad "Reach: f"
bug_diff caught-by-path library.c 3 path-bad "Reach: f"
bug_diff not-caught-by-design library.c 3 harmless "Reach: f" "Uncaught: the run never gives it such input"
bug_diff not-reached library.c 3 harmless "Reach: unreached"
bug_diff missed library.c 3 harmless "Reach: f"
bug_diff wrong-reason library.c 3 run-bad "Reach: f" "Uncaught: it cannot be seen"
bug_diff chance-caught library.c 3 run-bad "Reach: f" "By-chance: only some seeds show it"
bug_diff chance-missed library.c 3 harmless "Reach: f" "By-chance: only some seeds show it"
bug_diff probe-missed library.c 3 run-bad "Reach: unreached"
bug_diff not-built library.c 3 BROKEN "Reach: f"
bug_diff not-in-build README 1 other "Reach: f"
bug_diff does-not-apply library.c 3 run-bad "Reach: f"
sed -i 's/^-three$/-drei/' "$table/does-not-apply.diff"

# name | verdict the table must give
expected='caught-by-path|caught by a path
caught-by-run|caught by the run
chance-caught|caught by the run, by chance: only some seeds show it
chance-missed|not caught this time: only some seeds show it
does-not-apply|does not apply
missed|MISSED
not-built|not built
not-caught-by-design|not caught: the run never gives it such input
not-in-build|not in this build
not-reached|not caught: not reached
probe-missed|caught by the run, although no breakpoint on it was hit (the reach probe missed it)
wrong-reason|caught by the run, although it says: it cannot be seen (the reason is wrong)'

# The stand-ins are given as the shell command lines the variables take, so
# quoted: the scratch directory's path may hold spaces.
run_mutants() { # TABLE RESULTS
    TREE="" MUTANTS_BUILD="make -s" MUTANTS_LIBRARY=libcrypto.so MUTANTS_RUN="$(printf '%q' "$scratch/run")" \
        MUTANTS_PATHS="$(printf '%q' "$scratch/paths")" MUTANTS_REACH="$(printf '%q' "$scratch/reach") \"\$@\"" \
        "$tools/checks/mutants" "$tree" "$1" "$2"
}
out=$(run_mutants "$table" "$scratch/out/results.md" 2>&1)
code=$?
[ "$code" = 1 ] || fail "a table with a missed bug and a wrong reason: status $code, expected 1: $out"
while IFS='|' read -r name verdict; do
    row=$(grep "^| $name | " "$scratch/out/results.md" || true)
    if [ -z "$row" ]; then
        fail "$name: no row in the table"
    elif [[ $row != *"| $verdict"* ]]; then
        fail "$name: expected '$verdict': $row"
    else
        echo "ok: $name: $verdict"
    fi
done <<<"$expected"
grep -q "^| caught-by-run | .* | caught: 0: Encryption/decryption successful!, 1: Decryption failed!, 2: Encryption/decryption successful! |" "$scratch/out/results.md" ||
    fail "the caught run's lines are not in its row"
grep -q "^| caught-by-path | .* | caught: 1 of 2 paths failed: without SHA-NI |" "$scratch/out/results.md" ||
    fail "the failing path is not named in its row"
grep -q "^| not-reached | .* | not hit: unreached |" "$scratch/out/results.md" || fail "an unreached bug's reach is not 'not hit'"
grep -q "12 bugs: 3 caught, 3 not caught (each with its reason), 3 missed, 3 not measured" "$scratch/out/results.md" ||
    fail "wrong counts: $(grep bugs: "$scratch/out/results.md")"
# Every bug taken out again: the tree and its library as they were.
cmp -s "$tree/library.c" "$scratch/library.c.orig" || fail "library.c was not restored"
cmp -s "$tree/libcrypto.so" "$scratch/library.c.orig" || fail "libcrypto.so was not rebuilt as it was"
[ ! -e "$tree/.mutant-applied" ] || fail "a bug is still marked as applied"

# A table of caught and explained bugs only passes.
good=$scratch/good
mkdir -p "$good"
cp "$table/caught-by-run.diff" "$table/caught-by-path.diff" "$table/not-caught-by-design.diff" "$table/does-not-apply.diff" "$good/"
out=$(run_mutants "$good" "$scratch/good-out/results.md" 2>&1) || fail "a table without a missed bug failed: $out"

# A bug left in by a run that was stopped is taken out first.
cp "$table/caught-by-run.diff" "$tree/.mutant-applied"
(cd "$tree" && patch -p1 -s <.mutant-applied)
out=$(run_mutants "$good" "$scratch/good-out/results.md" 2>&1) || fail "a run after a stopped one failed: $out"
cmp -s "$tree/library.c" "$scratch/library.c.orig" || fail "the bug a stopped run left in is still there"

# A self-test that fails on the tree as it is measures nothing.
sed -i 's/^three$/run-bad/' "$tree/library.c"
out=$(run_mutants "$good" "$scratch/bad-out/results.md" 2>&1)
code=$?
if [ "$code" != 1 ] || [[ $out != *"the self-test does not pass on $tree as it is"* ]]; then
    fail "a tree whose self-test fails as it is: status $code: $out"
fi
exit $status
