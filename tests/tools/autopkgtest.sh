#!/bin/bash
# tools/package/autopkgtest's verdict, through the whole tool, with a stand-in
# autopkgtest (its exit status and summary): all passed, and some skipped
# (status 2), pass; a failed test, a testbed failure or no test run fails the
# tool, naming the test and the end of its output. A package that is
# missing, or built from other sources, is built first (tools/package/package,
# a stand-in in a scratch copy of the tools).
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"
package_tree
package_suite
stand_in dpkg-query 'echo 5.40'
# autopkgtest: AUTOPKGTEST_STATUS its status, its summary to match.
# shellcheck disable=SC2016 # the stand-ins' own expansions
{
    stand_in autopkgtest 'for a; do case $a in --output-dir=*) dir=${a#*=} ;; esac; done
mkdir -p "$dir"
case ${AUTOPKGTEST_STATUS:-0} in
0) printf "selftest PASS\nfault-suite PASS\n" ;;
2) printf "selftest PASS\nfips-provider SKIP no FIPS provider here\n" ;;
4) printf "selftest PASS\nfault-suite FAIL non-zero exit status 1\n"; echo "the fault-suite went wrong" >"$dir/fault-suite-stdout" ;;
esac >"$dir/summary"
printf "libssl3t64\t3.5.4-1\n" >"$dir/selftest-packages"
exit "${AUTOPKGTEST_STATUS:-0}"'
    stand_in package 'mkdir -p "$SELFTEST_PACKAGE_DIR"; : >"$SELFTEST_PACKAGE_DIR/rsa-oaep-selftest_1.0-1_amd64.changes"
echo "package: built for $1 (SELFTEST_QA_SKIP=$SELFTEST_QA_SKIP)"'
}
mv "$bin/package" "$tree/tools/package/"
mkdir -p "$out"
: >"$out/rsa-oaep-selftest_1.0-1_amd64.changes"

# case | autopkgtest's status | status | what it must say | what it must not say (;-separated)
while IFS='|' read -r case apt_status want says never; do
    got=0
    result=$(AUTOPKGTEST_STATUS=$apt_status SELFTEST_PACKAGE_BUILT=yes "$tree/tools/package/autopkgtest" "$suite" 2>&1) || got=$?
    expect_row "$case" "$want" "$got" "$result" "$says" "$never"
done <<EOF
every test passing|0|0|^fault-suite PASS;tested with: libssl3t64[[:space:]]+3.5.4-1;autopkgtest: $suite done in|failed
a test skipped, saying why|2|0|^fips-provider SKIP no FIPS provider here;autopkgtest: $suite done in|failed
a test failing|4|1|autopkgtest: failed on $suite \(status 4\);^fault-suite FAIL;--- fault-suite: the end of its output;the fault-suite went wrong|done in
the testbed failing|16|1|autopkgtest: failed on $suite \(status 16\)|done in
no test run|8|1|autopkgtest: failed on $suite \(status 8\)|done in
EOF

# No package yet, and one of other sources: built first, its own
# autopkgtest left to this run.
rm -f "$out"/*.changes
got=0
result=$("$tree/tools/package/autopkgtest" "$suite" 2>&1) || got=$?
expect "no package yet" 0 "$got" "$result" "no package for $suite in .*building it first" "package: built for $suite \(SELFTEST_QA_SKIP=.*autopkgtest\)"
echo other >"$out/source.digest"
got=0
result=$("$tree/tools/package/autopkgtest" "$suite" 2>&1) || got=$?
expect "a package of other sources" 0 "$got" "$result" "built from other sources; building it again" "package: built for $suite"
exit "$status"
