#!/bin/bash
# tools/package/package's verdict, through the whole tool, with stand-ins for
# sbuild (and dpkg-source) and for the QA it hands the package on to
# (tools/package/package-qa, tools/package/autopkgtest, replaced in a scratch copy of the
# tools): a failed build, lintian's failure, the QA's failure, no QA
# verdicts and the autopkgtest's failure each fail the package, naming what
# failed; the verdicts file then holds lintian's and the autopkgtest's rows
# beside the QA's.
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"
package_tree
package_suite
stand_in dpkg-source ': >rsa-oaep-selftest_1.0-1.dsc; : >rsa-oaep-selftest_1.0-1.tar.xz'
# sbuild: its log on standard output and the package in its directory;
# SBUILD_STATUS its status, SBUILD_LINTIAN lintian's verdict line.
# shellcheck disable=SC2016 # the stand-ins' own expansions
{
    stand_in sbuild 'echo "Unpacking lintian (2.122.0) ..."
[ "${SBUILD_STATUS:-0}" -eq 0 ] || echo "main.cpp:1:1: error: expected declaration"
echo "Status: $([ "${SBUILD_STATUS:-0}" -eq 0 ] && echo successful || echo attempted)"
echo "Lintian: ${SBUILD_LINTIAN:-pass}"
[ "${SBUILD_LINTIAN:-pass}" = pass ] || { echo "Running lintian..."; echo "W: rsa-oaep-selftest: some-tag"; echo "+------"; }
: >rsa-oaep-selftest_1.0-1_amd64.deb
: >rsa-oaep-selftest_1.0-1_amd64.changes
: >rsa-oaep-selftest_1.0-1_amd64.buildinfo
exit "${SBUILD_STATUS:-0}"'
    # The QA: its verdict rows from QA_ROWS (tool=verdict,...), its status
    # from QA_STATUS.
    stand_in package-qa 'mkdir -p "$SELFTEST_PACKAGE_DIR/qa"
: >"$SELFTEST_PACKAGE_DIR/qa/verdicts"
IFS=, read -ra rows <<<"${QA_ROWS-blhc=pass,hardening-check=pass,piuparts=pass}"
for r in "${rows[@]}"; do printf "%s\t%s\tsaid\n" "${r%=*}" "${r#*=}" >>"$SELFTEST_PACKAGE_DIR/qa/verdicts"; done
exit "${QA_STATUS:-0}"'
    stand_in autopkgtest 'mkdir -p "$SELFTEST_PACKAGE_DIR/autopkgtest"
printf "selftest PASS\nfault-suite %s\n" "$([ "${AUTOPKGTEST_STATUS:-0}" -eq 0 ] && echo PASS || echo FAIL)" >"$SELFTEST_PACKAGE_DIR/autopkgtest/summary"
exit "${AUTOPKGTEST_STATUS:-0}"'
}
mv "$bin/package-qa" "$bin/autopkgtest" "$tree/tools/package/"

# case | SELFTEST_QA_SKIP | the stand-ins' settings | status | what it must say | what it must not say (;-separated)
while IFS='|' read -r case skip settings want says never; do
    got=0
    # shellcheck disable=SC2086 # the settings, one word each
    result=$(env $settings SELFTEST_QA_SKIP="$skip" "$tree/tools/package/package" "$suite" 2>&1) || got=$?
    [ ! -f "$out/qa/verdicts" ] || result+=$'\n'$(awk -F'\t' '{ print "verdict " $1 "=" $2 }' "$out/qa/verdicts")
    expect_row "$case" "$want" "$got" "$result" "$says" "$never"
done <<EOF
everything passing|||0|^lintian: passed;^verdict lintian=pass$;^verdict blhc=pass$;^verdict autopkgtest=pass$;2 pass|=fail
the build failing||SBUILD_STATUS=2|1|package: sbuild failed for $suite \(status 2\);error: expected declaration|^lintian: passed;^verdict
lintian failing||SBUILD_LINTIAN=fail|1|package: sbuild failed for $suite;lintian's tags;W: rsa-oaep-selftest: some-tag|^lintian: passed;^verdict
a QA tool failing||QA_ROWS=blhc=fail,hardening-check=pass,piuparts=pass QA_STATUS=1|1|^verdict blhc=fail$;^verdict lintian=pass$|^verdict blhc=pass
a QA tool failing, with the autopkgtest passing||QA_ROWS=piuparts=fail QA_STATUS=1|1|^verdict piuparts=fail$;^verdict autopkgtest=pass$|^verdict piuparts=pass
the QA writing no verdicts||QA_ROWS= QA_STATUS=1|1||^verdict autopkgtest
the autopkgtest failing||AUTOPKGTEST_STATUS=4|1|^verdict autopkgtest=fail$;$suite.autopkgtest|^verdict autopkgtest=pass
the autopkgtest skipped|autopkgtest||0|^verdict autopkgtest=skip$;SELFTEST_QA_SKIP names it|^verdict autopkgtest=pass;=fail
EOF

# A cross build, in the QA root (its output the stand-in unshare's log):
# the archive listing a dependency it does not serve is not available
# here, status 3, naming it; another failure is the build's, status 1.
qa_root_possible
printf 'Get:1 http://deb.example/debian trixie/main arm64 libc6 arm64\nErr:2 http://deb.example/debian trixie/main arm64 libfoo arm64\nE: Failed to fetch http://deb.example/debian/pool/main/f/foo/libfoo_1.0-1_arm64.deb  404  Not Found\n' \
    >"$scratch/absent.log"
printf 'main.cpp:1:1: error: expected declaration\n' >"$scratch/broken.log"
# case | the root's log | status | what it must say | what it must not say (;-separated)
while IFS='|' read -r case log want says never; do
    got=0
    result=$(UNSHARE_LOG=$scratch/$log UNSHARE_STATUS=1 "$tree/tools/package/package" "$suite" arm64 2>&1) || got=$?
    expect_row "$case" "$want" "$got" "$result" "$says" "$never"
done <<'EOF'
a cross build's dependency the archive does not serve|absent.log|3|^package: not available here: .* trixie arm64 packages but does not serve them \(404\): libfoo_1.0-1_arm64 ;the archive's gap|^lintian: passed
a cross build failing|broken.log|1|package: sbuild failed for trixie;error: expected declaration|not available here
EOF
exit "$status"
