#!/bin/bash
# tools/lib/records.sh, the records the tools hand each other: each function
# run alone in a fresh shell on a scratch tree, one case a row, its status
# and its words checked, with the cases that make each one say no: status 3
# and its line for what is not available here; the package directory with
# and without SELFTEST_PACKAGE_DIR, and only an architecture of the matrix's
# suite taken for a build; three passing lines and no other count; verdict
# rows, a word but pass, fail and skip refused, any fail found; and the
# tables, read by column name, failing on a column missing, a short row or
# no header.
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"
tree=$scratch/tree
mkdir -p "$tree/build-deb/trixie/qa" "$tree/build-deb/trixie-arm64/qa" "$tree/build-deb/trixie-s390z/qa" \
    "$tree/build-deb/trixie.reprotest" "$tree/build-deb/trixie-arm64.reprotest" "$tree/build-deb/forky/qa" "$tree/elsewhere"
# A matrix whose trixie has two architectures.
printf '%s\n' 'suite trixie archive=x arch=amd64,arm64' 'suite forky archive=x arch=amd64' \
    'arch amd64 x86_64-linux-gnu x86_64-linux-gnu x86_64 x86_64' \
    'arch arm64 aarch64-linux-gnu aarch64-linux-gnu aarch64 aarch64' >"$scratch/matrix"
export SELFTEST_MATRIX=$scratch/matrix

pass='Encryption/decryption successful!'
printf '%s\n%s\n%s\n' "$pass" "$pass" "$pass" >"$scratch/three"
printf '%s\n%s\n' "$pass" "$pass" >"$scratch/two"
printf '%s\n%s\n%s\n%s\n' "$pass" "$pass" "$pass" "$pass" >"$scratch/four"
printf '%s\n%s\n%s \n' "$pass" "$pass" "$pass" >"$scratch/trailing"
printf '%s\n%s\nVector 2: %s\n' "$pass" "$pass" "$pass" >"$scratch/prefixed"
printf '%s\nVector 1 passed!\n%s\n' "$pass" "$pass" >"$scratch/stored"
printf '%s\nVector 3 passed!\n%s\n' "$pass" "$pass" >"$scratch/no-such-vector"
printf '%s\nDecryption failed!\n%s\n%s\n' "$pass" "$pass" "$pass" >"$scratch/three-and-a-failure"
printf 'lintian\tpass\tno tag\nblhc\tpass\tevery line\npiuparts\tskip\tSELFTEST_QA_SKIP names it\n' >"$scratch/passed"
printf 'lintian\tpass\tno tag\nblhc\tfail\tLDFLAGS missing\n' >"$scratch/failed"
: >"$scratch/empty"
printf 'a\tb\tc\n1\t2\t3\n4\t\t6\n' >"$scratch/table"
printf 'a\tb\tc\n1\t2\n' >"$scratch/short"
printf 'a\tb\tc\n' >"$scratch/header"
printf 'first\nTOOL: not available here: the archive\nTOOL: not available here: again\n' >"$scratch/absent.log"
printf 'first\nan error\n' >"$scratch/failed.log"

# case | the command, in a fresh bash that sourced tools/lib/common.sh (so
# records.sh), me=tool, root the scratch tree; @ stands for the scratch
# directory, quoted (its path may hold spaces) | status | what it must say |
# what it must not say (;-separated)
while IFS='|' read -r case command want says never; do
    command=${command//@/\"\$at\"}
    got=0
    # shellcheck disable=SC2016 # the inner shell's own expansions
    result=$(at=$scratch bash -c '. "$1/tools/lib/common.sh"; me=tool root=$2; shift 2; eval "$1"' records "$source" "$tree" "$command" 2>&1) ||
        got=$?
    expect_row "$case" "$want" "$got" "$result" "$says" "$never"
done <<'EOF'
not available: status 3 and its line|not_available_here the archive serves no foo; echo after|3|^tool: not available here: the archive serves no foo$|after
not available: the status is 3|echo "$not_available"|0|^3$|
said not available: the first such line|said_not_available @/absent.log|0|^TOOL: not available here: the archive$|again;first
said not available: none in a failure's log|said_not_available @/failed.log|1||.
package dir: the host's build|package_dir trixie|0|/tree/build-deb/trixie$|
package dir: a cross build|package_dir trixie arm64|0|/tree/build-deb/trixie-arm64$|
package dir: SELFTEST_PACKAGE_DIR for either|SELFTEST_PACKAGE_DIR=/x/out package_dir trixie; SELFTEST_PACKAGE_DIR=/x/out package_dir trixie arm64|0|^/x/out$|build-deb
package builds: the host's and an architecture of the suite's|package_builds trixie|0|/tree/build-deb/trixie	$;/tree/build-deb/trixie-arm64	arm64$|s390z;reprotest;forky
package builds: another suite's alone|package_builds forky|0|/tree/build-deb/forky	$|trixie
package builds: SELFTEST_PACKAGE_DIR alone|SELFTEST_PACKAGE_DIR=@/tree/elsewhere package_builds trixie|0|/tree/elsewhere	$|build-deb
package builds: SELFTEST_PACKAGE_DIR not made|SELFTEST_PACKAGE_DIR=@/nowhere package_builds trixie; echo "status $?"|0|^status 0$|nowhere;build-deb
passes three: three lines|passes_three @/three|0||
passes three: from standard input, named -|passes_three - <@/three && passes_three <@/three|0||
passes three: three among other lines|passes_three @/three-and-a-failure|0||
passes three: two lines|passes_three @/two|1||
passes three: four lines|passes_three @/four|1||
passes three: a line with a trailing space|passes_three @/trailing|1||
passes three: a line with a prefix|passes_three @/prefixed|1||
passes three: a vector matching its stored ciphertext|passes_three @/stored|0||
passes three: a vector the program has not|passes_three @/no-such-vector|1||
passes three: no input|passes_three @/empty|1||
passing lines: counted|passing_lines @/three-and-a-failure; passing_lines @/empty|0|^3$;^0$|
verdict row: pass, tab-separated|od -c <(verdict_row blhc pass "every line")|0|b   l   h   c  \\t   p   a   s   s  \\t   e   v   e   r   y|
verdict row: skip and fail|verdict_row a skip why; verdict_row b fail what|0|^a	skip	why$;^b	fail	what$|
verdict row: tabs and newlines flattened|verdict_row blhc fail "$(printf 'one\ttwo\nthree')"|0|^blhc	fail	one two three$|
verdict row: another word refused|verdict_row blhc passed "every line"|2|^tool: a verdict is pass, fail or skip, not 'passed' \(blhc\)$|every line
verdict row: no word refused|verdict_row blhc "" "every line"|2|not ''|every line
verdicts print: aligned|verdicts_print @/passed|0|^  lintian:          pass no tag$;^  piuparts:         skip SELFTEST_QA_SKIP names it$|
verdicts failed: one fail|verdicts_failed @/failed|0||
verdicts failed: none|verdicts_failed @/passed|1||
verdicts failed: no verdicts|verdicts_failed @/empty|1||
verdicts passed: none failing|verdicts_passed @/passed|0||
verdicts passed: one failing|verdicts_passed @/failed|1||
verdicts passed: empty|verdicts_passed @/empty|1||
verdicts passed: no file|verdicts_passed @/none|1||
verdicts said|verdicts_said @/passed|0|^lintian pass, blhc pass, piuparts skip$|
verdicts skipped|verdicts_skipped @/passed; echo; verdicts_skipped @/failed; echo end|0|^piuparts: SELFTEST_QA_SKIP names it$;^end$|lintian:;blhc:
table: columns by name, in the order asked|table_columns @/table c a|0|^3	1$;^6	4$|2;^c	a$
table: an empty field kept|table_columns @/table b c|0|^	6$|
table: a header alone, no row|table_columns @/header a; echo "status $?"|0|^status 0$|^a$
table: a column missing|table_columns @/table a d|1|^tool: .*/table: no column "d" \(its header: a	b	c\)$|^1
table: a short row|table_columns @/short a|1|^tool: .*/short: line 2 has 2 fields, its header 3$|^1
table: no header|table_columns @/empty a|1|^tool: .*/empty: empty, not even a header$|
table: no file|table_columns @/none a|1|^tool: no table .*/none$|
EOF
exit "$status"
