#!/bin/bash
# tools/host/findings-line against sweep summaries: nothing where there is no
# summary or no finding, one line with the count, the kinds and each
# finding's points otherwise (a long list of points as the sweep shortens
# it), and a failure naming the file when its lines do not add up to the
# count it gives.
set -uo pipefail
# shellcheck source=tools/lib/common.sh
. "$(dirname "$0")/../../tools/lib/common.sh"
expect_args 1 1 "tests/tools/findings_line.sh FINDINGS_LINE   (the path of tools/host/findings-line)" "$@"
findings_line=$1
scratch_dir
status=0

# check CASE STATUS EXPECTED: findings-line on a build tree whose summary is
# standard input ("-" alone: no summary at all) must exit STATUS and print
# EXPECTED (stdout and stderr together; @ stands for the tree).
check() {
    local case=$1 want_status=$2 want=$3 build=$scratch/$1 input out got=0
    mkdir -p "$build/findings"
    input=$(cat)
    [ "$input" = - ] || printf '%s\n' "$input" >"$build/findings/summary.txt"
    out=$("$findings_line" "$build" 2>&1) || got=$?
    want=${want//@/$build}
    if [ "$got" -ne "$want_status" ] || [ "$out" != "$want" ]; then
        printf 'FAIL: %s: exit status %s (expected %s)\n  got:      %s\n  expected: %s\n' \
            "$case" "$got" "$want_status" "$out" "$want"
        status=1
    else
        echo "ok: $case: status $got${out:+: $out}"
    fi
}
tail=", in the program's library call RSA_new() after 0 had returned, inside the library's initialisation; library stack, innermost first: CRYPTO_malloc < OPENSSL_init_crypto; proven by a reproducer holding nothing of the program: x"
where="reproducers and reports in @/findings/allocation-<point>/, summary in @/findings/summary.txt"

check no_summary 0 "" <<<"-"
check no_findings 0 "" <<'EOF_'
Library findings of the allocation sweep: 0 (7830 of 7830 allocations failed in turn)
EOF_
check three_findings 0 "library findings: 3 (2 hangs, 1 SIGABRT): SIGABRT at allocation 2491; hang at allocation 3; hang at allocation 4, 5; $where" <<EOF_
Library findings of the allocation sweep: 3 (7830 of 7830 allocations failed in turn)
library finding 1: SIGABRT at allocation 2491$tail; it wrote: x
library finding 2: hang (no exit in 5 s) at allocation 3$tail
library finding 3: hang (no exit in 5 s) at allocation 4, 5$tail
EOF_
# The sweep lists 12 points of a finding and the number of all of them.
check long_point_list 0 "library findings: 2 (1 SIGABRT, 1 hang): SIGABRT at allocation 7; hang at allocation 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, ... (40 in all); $where" <<EOF_
Library findings of the allocation sweep: 2 (54 of 8293 allocations failed in turn)
library finding 1: SIGABRT at allocation 7$tail
library finding 2: hang (no exit in 5 s) at allocation 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, ... (40 in all)$tail
EOF_
check a_line_unread 1 "findings-line: @/findings/summary.txt gives 2 findings, but 1 of its lines read as a finding; see the file itself" <<EOF_
Library findings of the allocation sweep: 2 (7830 of 7830 allocations failed in turn)
library finding 1: SIGABRT at allocation 2491$tail
library finding 2: hang (no exit in 5 s) at allocation three$tail
EOF_
check no_count 1 "findings-line: @/findings/summary.txt gives no count of findings, but 1 of its lines read as a finding; see the file itself" <<EOF_
library finding 1: SIGABRT at allocation 2491$tail
EOF_
# The finding under the machine's own configuration, as its summary writes
# it, comes before the sweep's line; a summary without one adds nothing.
machine="library finding under this machine's configuration: the library keeps 56 bytes in 1 blocks in use at exit, 1 errors (valgrind) under /etc/ssl/openssl.cnf, as a program that only loads it does; reproducer and report in x/"
mkdir -p "$scratch/three_findings/findings-configuration" "$scratch/no_findings/findings-configuration"
echo "$machine" >"$scratch/three_findings/findings-configuration/summary.txt"
: >"$scratch/no_findings/findings-configuration/summary.txt"
for case in three_findings no_findings; do
    out=$("$findings_line" "$scratch/$case" 2>&1)
    got=$?
    case $case in
    three_findings) want="$machine"$'\n'"library findings: 3 (2 hangs, 1 SIGABRT): SIGABRT at allocation 2491; hang at allocation 3; hang at allocation 4, 5; ${where//@/$scratch/$case}" ;;
    *) want="" ;;
    esac
    if [ "$got" -ne 0 ] || [ "$out" != "$want" ]; then
        printf 'FAIL: %s with a machine configuration summary: exit status %s\n  got:      %s\n  expected: %s\n' \
            "$case" "$got" "$out" "$want"
        status=1
    else
        echo "ok: $case with a machine configuration summary: status $got${out:+: $out}"
    fi
done
exit "$status"
