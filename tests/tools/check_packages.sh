#!/bin/bash
# Fails when data/packages and debian/control's Build-Depends have drifted
# apart: the package must build with what `make run` needs and test with
# what `make test` needs, and depend on nothing else.
#
# Usage: tests/tools/check_packages.sh     (CTest's package_lists_agree)
set -euo pipefail
# shellcheck source=tools/lib/common.sh
. "$(dirname "$0")/../../tools/lib/common.sh"
answer_help "$@"

need() {
    need_packages "$1" | tr ' ' '\n' | sed 's/?$//' | grep .
}
# Build-Depends names with versions, architectures and profiles dropped;
# "name!" marks one restricted to the test profile (<!nocheck>).
build_depends() {
    sed -n '/^Build-Depends:/,/^[A-Z]/p' "$root/debian/control" | sed '$d' | sed 's/^Build-Depends://' |
        tr ',' '\n' | sed -E 's/\([^)]*\)//g; s/\[[^]]*\]//g; s/<!nocheck>/!/; s/[[:space:]]//g' | grep .
}
# Left out on purpose, with the reason:
#   g++ make binutils       build-essential, which every Debian build has
#   valgrind                the valgrind twins of the process tests are left to
#                           `make test`; they skip in the package build, saying why
#   openssl                 the FIPS configuration case runs in the package's
#   openssl-provider-fips   autopkgtest against the installed provider
exempt=" g++ make binutils valgrind openssl openssl-provider-fips "

status=0
mapfile -t deps < <(build_depends)
has() {
    local d
    for d in "${deps[@]}"; do
        [ "$d" = "$1" ] && return 0
    done
    return 1
}
for p in $(need run); do
    [[ $exempt == *" $p "* ]] && continue
    has "$p" || { echo "check-packages: '$p' (make run) is not in Build-Depends"; status=1; }
done
for p in $(need test); do
    [[ $exempt == *" $p "* ]] && continue
    has "$p!" || { echo "check-packages: '$p' (make test) is not in Build-Depends as <!nocheck>"; status=1; }
done
known=" $(need run | tr '\n' ' ') $(need test | tr '\n' ' ') "
for d in "${deps[@]}"; do
    name=${d%!}
    [ "$name" = debhelper-compat ] && continue
    [[ $known == *" $name "* ]] ||
        { echo "check-packages: Build-Depends has '$name', which data/packages does not list"; status=1; }
done
[ "$status" -ne 0 ] || echo "check-packages: data/packages and debian/control agree"
exit "$status"
