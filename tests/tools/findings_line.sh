#!/bin/bash
# tools/host/findings-line against the sweep's tables: nothing where there
# is no table or no finding, one line with the count, the kinds and each
# finding's points otherwise (a long list of points as the sweep shortens
# it), and a failure naming the file when its rows do not add up to the
# count the sweep gives or do not read as its table; and the code paths'
# findings from theirs.
set -uo pipefail
# shellcheck source=tools/lib/common.sh
. "$(dirname "$0")/../../tools/lib/common.sh"
expect_args 1 1 "tests/tools/findings_line.sh FINDINGS_LINE   (the path of tools/host/findings-line)" "$@"
findings_line=$1
scratch_dir
status=0

# check CASE STATUS EXPECTED: findings-line on a build tree whose sweep
# tables are standard input: the sweep's figures' findings count (or "-" for
# no sweep.tsv) on the first line, then summary.tsv's rows, a header first
# ("-" alone: no tables at all; "empty": an empty summary.tsv), | for a tab. It must exit STATUS and print
# EXPECTED (stdout and stderr together; @ stands for the tree).
check() {
    local case=$1 want_status=$2 want=$3 build=$scratch/$1 count input out got=0
    mkdir -p "$build/findings"
    read -r count
    input=$(cat)
    if [ "$count" != - ]; then
        printf 'covered\tallocations\tseconds\tworkers\tdelivered\tfailing_runs\tfindings\tfinding_runs\n' >"$build/findings/sweep.tsv"
        printf '7830\t7830\t61.2\t4\t7830\t104\t%s\t%s\n' "$count" "$count" >>"$build/findings/sweep.tsv"
    fi
    case $input in
    "") ;;
    empty) : >"$build/findings/summary.tsv" ;;
    *) printf '%s\n' "$input" | tr '|' '\t' >"$build/findings/summary.tsv" ;;
    esac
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
header="finding|kind|what|allocations|call|returned|initialisation|wrote|stack|proofs|said"
tail="|RSA_new|0|yes||CRYPTO_malloc < OPENSSL_init_crypto|x: it ended|the finding in words"
where="reproducers and reports in @/findings/allocation-<point>/, summary in @/findings/summary.txt"

check no_summary 0 "" <<<"-"
check no_findings 0 "" <<EOF_
0
$header
EOF_
check three_findings 0 "library findings: 3 (2 hangs, 1 SIGABRT): SIGABRT at allocation 2491; hang at allocation 3; hang at allocation 4, 5; $where" <<EOF_
3
$header
1|SIGABRT|SIGABRT|2491$tail
2|hang|hang (no exit in 5 s)|3$tail
3|hang|hang (no exit in 5 s)|4, 5$tail
EOF_
# The sweep lists 12 points of a finding and the number of all of them.
check long_point_list 0 "library findings: 2 (1 SIGABRT, 1 hang): SIGABRT at allocation 7; hang at allocation 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, ... (40 in all); $where" <<EOF_
2
$header
1|SIGABRT|SIGABRT|7$tail
2|hang|hang (no exit in 5 s)|10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, ... (40 in all)$tail
EOF_
# The columns are read by name, in whatever order the sweep writes them.
check columns_reordered 0 "library findings: 1 (1 SIGABRT): SIGABRT at allocation 9; $where" <<EOF_
1
allocations|finding|kind|what|call|returned|initialisation|wrote|stack|proofs|said
9|1|SIGABRT|SIGABRT$tail
EOF_
check a_row_missing 1 "findings-line: @/findings/sweep.tsv gives 2 findings, but @/findings/summary.tsv has 1; see the files themselves" <<EOF_
2
$header
1|SIGABRT|SIGABRT|2491$tail
EOF_
check no_count 1 "findings-line: @/findings/sweep.tsv gives no count of findings, but @/findings/summary.tsv has 1; see the files themselves" <<EOF_
-
$header
1|SIGABRT|SIGABRT|2491$tail
EOF_
check a_row_short 1 "findings-line: @/findings/summary.tsv: line 3 has 10 fields, its header 11" <<EOF_
2
$header
1|SIGABRT|SIGABRT|2491$tail
2|hang|hang (no exit in 5 s)$tail
EOF_
check no_kind_column 1 "findings-line: @/findings/summary.tsv: no column \"kind\" (its header: finding	what	allocations)" <<EOF_
1
finding|what|allocations
1|SIGABRT|2491
EOF_
check no_header 1 "findings-line: @/findings/summary.tsv: empty, not even a header" <<EOF_
0
empty
EOF_
# The code paths' findings, from their table beside paths.txt.
mkdir -p "$scratch/paths/findings"
printf 'finding\tpath\tsetting\tfailure\n1\twithout SHA-NI\tOPENSSL_ia32cap=~0x20000000\texit status 1\n2\twithout AVX2\tOPENSSL_ia32cap=:~0x20\tno exit in 20 s\n' \
    >"$scratch/paths/findings/paths.tsv"
out=$("$findings_line" "$scratch/paths" 2>&1)
got=$?
want="library findings on code paths: 2, failing where the default passes: without SHA-NI; without AVX2; listed in $scratch/paths/findings/paths.txt"
if [ "$got" -ne 0 ] || [ "$out" != "$want" ]; then
    printf 'FAIL: the code paths'"'"' findings: exit status %s\n  got:      %s\n  expected: %s\n' "$got" "$out" "$want"
    status=1
else
    echo "ok: the code paths' findings: status $got: $out"
fi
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
