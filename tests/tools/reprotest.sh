#!/bin/bash
# tools/package/reprotest's verdict, through the whole tool, with a stand-in QA root
# whose output is a reprotest log made for the case: both runs reproducible
# passes (naming what reprotest could not vary); one run or none
# reproducible, or the root failing before reprotest ran, fails.
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"
qa_root_possible
package_tree
package_suite
stand_in dpkg-source ': >rsa-oaep-selftest_1.0-1.dsc; : >rsa-oaep-selftest_1.0-1.tar.xz'

success='Reproduction successful'
warning='WARNING:reprotest.build:IGNORING user_group variation; no user available'
# case | the root's status | its log (\n for a new line) | status | what it must say | what it must not say (;-separated)
while IFS='|' read -r case root_status log want says never; do
    printf '%b\n' "$log" >"$scratch/root.log"
    got=0
    result=$(UNSHARE_LOG=$scratch/root.log UNSHARE_STATUS=$root_status "$tree/tools/package/reprotest" "$suite" 2>&1) || got=$?
    result+=$'\n'$(awk -F'\t' '{ print "verdict " $1 "=" $2 }' "$scratch/out.reprotest/verdict" 2>&1)
    expect_row "$case" "$want" "$got" "$result" "$says" "$never"
done <<EOF
both runs reproducible|0|Get:1 http://archive trixie/main amd64 reprotest all 0.7.29 [80 kB]\n=== reprotest --vary=+all,-user_group\n$warning\n$success\n=== reprotest --vary=+all,-fileordering\n$success|0|^verdict reprotest=pass$;reprotest 0.7.29 --vary=\+all: no differences;off: IGNORING user_group variation|=fail
one run differing|0|=== reprotest --vary=+all,-user_group\n$success\n=== reprotest --vary=+all,-fileordering\nfiles differ\n=== reprotest --vary=+all,-fileordering: status 1|1|^verdict reprotest=fail$;1 of 2 runs reproducible;status 1|=pass
neither run reproducible|0|=== reprotest --vary=+all,-user_group\n=== reprotest --vary=+all,-user_group: status 1\n=== reprotest --vary=+all,-fileordering\n=== reprotest --vary=+all,-fileordering: status 1|1|^verdict reprotest=fail$;0 of 2 runs reproducible|=pass
the root failing before reprotest ran|100|E: Unable to locate package reprotest|1|^verdict reprotest=fail$;0 of 2 runs reproducible: E: Unable to locate package reprotest|=pass
EOF
exit "$status"
