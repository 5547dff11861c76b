#!/bin/bash
# Fails when data/packages and the lists Debian's own files must keep have
# drifted apart: debian/control's Build-Depends (the package must build with
# what `make run` needs and test with what `make test` needs, and depend on
# nothing else) and the Depends of debian/tests/control's fault-suite (the
# test suite built on the testbed: what `make run` and `make test` need,
# and nothing else).
#
# Usage: tests/tools/check_packages.sh     (CTest's package_lists_agree)
set -euo pipefail
# shellcheck source=tools/lib/common.sh
. "$(dirname "$0")/../../tools/lib/common.sh"
answer_help "$@"

need() {
    need_packages "$1" | tr ' ' '\n' | sed 's/?$//' | grep .
}
# field_names FIELD FILE [STANZA]: the names FIELD lists in the stanza whose
# first line (comments aside) is STANZA, or in the first that has FIELD, one
# a line, with versions, architectures and profiles dropped; "name!" marks
# one restricted to the test profile (<!nocheck>).
field_names() {
    awk -v field="$1" -v stanza="${3:-}" 'BEGIN { RS = "" }
        {
            n = split($0, lines, "\n"); first = ""; value = ""; on = 0
            for (i = 1; i <= n; i++) {
                if (lines[i] ~ /^#/) continue
                if (first == "") first = lines[i]
                if (lines[i] ~ /^[ \t]/) { if (on) value = value " " lines[i]; continue }
                on = index(lines[i], field ":") == 1
                if (on) value = substr(lines[i], length(field) + 2)
            }
            if (value != "" && (stanza == "" || first == stanza)) { print value; exit }
        }' "$2" |
        tr ',' '\n' | sed -E 's/\([^)]*\)//g; s/\[[^]]*\]//g; s/<!nocheck>/!/; s/[[:space:]]//g' | grep .
}
# Left out on purpose, with the reason:
# - of Build-Depends:
#   g++ make binutils       build-essential, which every Debian build has
#   valgrind                the valgrind twins of the process tests are left to
#                           `make test`; they skip in the package build, saying why
#   openssl                 the FIPS configuration case runs in the package's
#   openssl-provider-fips   autopkgtest against the installed provider
# - of the fault-suite's Depends:
#   groff-base              the manual page's case is the install test's, which
#                           the fault-suite does not run
#   openssl                 the FIPS configuration case is the fips-provider
#   openssl-provider-fips   test's, which depends on them itself
build_exempt=" g++ make binutils valgrind openssl openssl-provider-fips "
suite_exempt=" groff-base openssl openssl-provider-fips "

status=0
known=" $(need run | tr '\n' ' ') $(need test | tr '\n' ' ') "
# compare WHAT EXEMPT MARK NAME...: every name of the needs run and test but
# the EXEMPT ones is among the NAMEs (those of test with MARK after them),
# and every NAME is one of theirs.
compare() {
    local what=$1 exempt=$2 mark=$3 p d
    shift 3
    local names=" $* "
    for p in $(need run); do
        [[ $exempt == *" $p "* ]] && continue
        [[ $names == *" $p "* ]] || { echo "check-packages: '$p' (make run) is not in $what"; status=1; }
    done
    for p in $(need test); do
        [[ $exempt == *" $p "* ]] && continue
        [[ $names == *" $p$mark "* ]] ||
            { echo "check-packages: '$p' (make test) is not in $what${mark:+ as <!nocheck>}"; status=1; }
    done
    for d in "$@"; do
        d=${d%!}
        [[ $d == debhelper-compat || $d == @ ]] && continue
        [[ $known == *" $d "* ]] ||
            { echo "check-packages: $what has '$d', which data/packages does not list"; status=1; }
    done
}
mapfile -t build_depends < <(field_names Build-Depends "$root/debian/control")
compare Build-Depends "$build_exempt" '!' "${build_depends[@]}"
mapfile -t suite_depends < <(field_names Depends "$root/debian/tests/control" "Tests: fault-suite")
if ((${#suite_depends[@]} == 0)); then
    echo "check-packages: debian/tests/control has no fault-suite test with Depends"
    status=1
else
    compare "the fault-suite's Depends (debian/tests/control)" "$suite_exempt" "" "${suite_depends[@]}"
fi
[ "$status" -ne 0 ] || echo "check-packages: data/packages, debian/control and debian/tests/control agree"
exit "$status"
