#!/bin/bash
# Fails when a file other than data/matrix keeps a list of suites or
# architectures of its own, or names a Debian suite or architecture that
# the matrix does not have. Prose (README, docs/, the changelog and the
# manual page) may name any; it is not read here.
#
# Usage: tests/tools/check_matrix.sh     (CTest's matrix_is_the_only_list)
set -euo pipefail
# shellcheck source=tools/lib/common.sh
. "$(dirname "$0")/../../tools/lib/common.sh"
answer_help "$@"

read -ra suites <<<"$(matrix_suites)"
read -ra arches <<<"$(matrix_arches)"
# Every Debian codename and port architecture there has been (but arm and
# mips, which are also words of GNU triplets): a name from here that the
# matrix lacks is a suite or architecture nothing runs on.
debian_suites="buzz rex bo hamm slink potato woody sarge etch lenny squeeze wheezy jessie stretch buster
    bullseye bookworm trixie forky duke sid experimental"
debian_arches="alpha amd64 arm64 armel armhf avr32 hppa hurd-amd64 hurd-i386 i386 ia64 kfreebsd-amd64
    kfreebsd-i386 loong64 m32r m68k mips64el mipsel powerpc powerpcspe ppc64 ppc64el riscv64 s390 s390x
    sh4 sparc sparc64 x32"
unknown=()
for name in $debian_suites $debian_arches; do
    [[ " ${suites[*]} ${arches[*]} " == *" $name "* ]] || unknown+=("$name")
done

# The project's own files, as git tracks them, or (in a source package)
# every file outside the build trees.
files() {
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$root" ls-files
    else
        (cd "$root" && find . -path ./.git -prune -o \( -name 'build*' -o -name 'obj-*' -o -path ./debian/.debhelper \
            -o -path ./debian/rsa-oaep-selftest \) -prune -o -type f -print | sed 's|^\./||')
    fi
}
words() {
    local IFS='|'
    echo "$*"
}
status=0
while IFS= read -r f; do
    case $f in
    data/matrix | tests/tools/check_matrix.sh | *.md | docs/* | debian/changelog | man/*.1 | results/* | LICENSE) continue ;;
    esac
    [ -f "$root/$f" ] || continue
    grep -Iq . "$root/$f" 2>/dev/null || continue
    # A name the matrix does not have, as a word of its own.
    if hits=$(grep -nwE "$(words "${unknown[@]}")" "$root/$f" | grep -vE '^[0-9]+:[[:space:]]*(#|//)' | head -3) &&
        [ -n "$hits" ]; then
        # Comments may speak of the past; code may not run on it.
        echo "check-matrix: $f names a suite or architecture data/matrix does not have:"
        printf '  %s\n' "${hits//$'\n'/$'\n'  }"
        status=1
    fi
    # Three or more of the matrix's suites, or of its architectures, on one
    # line of code: a list of its own.
    for kind in suites arches; do
        declare -n names=$kind
        while IFS= read -r line; do
            count=0
            for n in "${names[@]}"; do
                [[ " $line " =~ [^[:alnum:]_-]${n}[^[:alnum:]_-] ]] && count=$((count + 1))
            done
            if ((count >= 3)); then
                echo "check-matrix: $f keeps a list of $kind of its own: $line"
                status=1
            fi
        done < <(grep -wE "$(words "${names[@]}")" "$root/$f" | grep -vE '^[[:space:]]*(#|//)' || true)
        unset -n names
    done
done < <(files)
[ "$status" -ne 0 ] || echo "check-matrix: every suite and architecture is the matrix's"
exit "$status"
