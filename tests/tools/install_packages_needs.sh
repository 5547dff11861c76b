#!/bin/bash
# tools/host/install-packages on a system without dpkg steps aside, saying so in
# one line and succeeding, where with dpkg it still names what is missing
# and fails under SELFTEST_INSTALL=no, and an unknown need is still an error;
# a cross compiler is named from the matrix, and of two alternatives an
# installed one counts and a name that is only provided is never chosen.
# "Without dpkg" is a PATH of this system's commands minus dpkg's and apt's;
# "nothing installed" a dpkg-query that knows no package.
set -uo pipefail
# shellcheck source=tools/lib/common.sh
. "$(dirname "$0")/../../tools/lib/common.sh"
expect_args 1 1 "tests/tools/install_packages_needs.sh INSTALL_PACKAGES   (the path of tools/host/install-packages)" "$@"
install_packages=$1
scratch_dir

mkdir "$scratch/no-dpkg" "$scratch/empty-dpkg"
for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
    for tool in "$dir"/*; do
        name=${tool##*/}
        case $name in
        dpkg* | apt*) continue ;;
        esac
        [ -x "$tool" ] && [ ! -e "$scratch/no-dpkg/$name" ] && ln -s "$tool" "$scratch/no-dpkg/$name"
    done
done
printf '#!/bin/sh\nexit 1\n' >"$scratch/empty-dpkg/dpkg-query"
chmod +x "$scratch/empty-dpkg/dpkg-query"
# A system with qemu-user-static installed, and one whose package lists have
# qemu-user only as a name another package provides (as sid has
# qemu-user-static): apt-cache show prints no record for it.
mkdir "$scratch/static-installed" "$scratch/static-virtual"
# shellcheck disable=SC2016 # the fake commands' own expansions
printf '#!/bin/sh\ncase "$*" in *" qemu-user-static") echo "ii ";; *) exit 1;; esac\n' \
    >"$scratch/static-installed/dpkg-query"
# shellcheck disable=SC2016 # the fake command's own expansions
printf '#!/bin/sh\ncase "$*" in *" qemu-user") ;; *) echo "Package: ${3:-?}";; esac\n' \
    >"$scratch/static-virtual/apt-cache"
cp "$scratch/empty-dpkg/dpkg-query" "$scratch/static-virtual/dpkg-query"
chmod +x "$scratch/static-installed/dpkg-query" "$scratch/static-virtual/dpkg-query" "$scratch/static-virtual/apt-cache"

# Package lists read a minute ago, and none at all; a system with a sudo
# that needs a password, and one without sudo.
mkdir "$scratch/lists-fresh" "$scratch/lists-none" "$scratch/no-sudo"
printf '#!/bin/sh\nexit 1\n' >"$scratch/empty-dpkg/sudo"
chmod +x "$scratch/empty-dpkg/sudo"
touch "$scratch/lists-fresh/archive_dists_suite_main_binary-amd64_Packages"
for tool in "$scratch/no-dpkg"/* "$(command -v dpkg-query)" "$(command -v apt-cache)"; do
    [ "${tool##*/}" = sudo ] || ln -sf "$(readlink -f "$tool")" "$scratch/no-sudo/${tool##*/}"
done
# The link goes first: a copy onto it would write through to the system's own.
rm -f "$scratch/no-sudo/dpkg-query" "$scratch/no-sudo/sudo"
cp "$scratch/empty-dpkg/dpkg-query" "$scratch/no-sudo/dpkg-query"
# Who runs it: an ordinary user (uid 1000) of the groups in FAKE_GROUPS, or
# root with FAKE_UID=0, whoever runs the test.
mkdir "$scratch/user"
# shellcheck disable=SC2016 # the fake command's own expansions
printf '#!/bin/sh
case "$1" in -u) echo "${FAKE_UID:-1000}";; -nG) echo "${FAKE_GROUPS:-users sudo}";; *) exit 1;; esac
' \
    >"$scratch/user/id"
chmod +x "$scratch/user/id"
rm -f "$scratch/no-sudo/id"
cp "$scratch/user/id" "$scratch/no-sudo/id"
# Package lists never read: apt-cache knows no package at all.
mkdir "$scratch/unknown"
printf '#!/bin/sh
exit 0
' >"$scratch/unknown/apt-cache"
chmod +x "$scratch/unknown/apt-cache"

status=0
# CASE, PATH, needs (space-separated), expected exit status, the number of
# lines of output (stdout and stderr together) and an extended expression
# each must match; the package lists are fresh unless LISTS names another
# directory, SELFTEST_INSTALL is no unless INSTALL says otherwise, and the
# user is uid 1000 of the groups users and sudo unless FAKE_UID or
# FAKE_GROUPS say otherwise.
check() {
    local case=$1 path=$2 needs want_status=$4 want_lines=$5 pattern=$6 out got=0
    read -ra needs <<<"$3"
    out=$(PATH=$scratch/user:$path SELFTEST_INSTALL=${INSTALL:-no} SELFTEST_WHY=check \
        SELFTEST_APT_LISTS=${LISTS:-$scratch/lists-fresh} "$install_packages" "${needs[@]}" 2>&1) || got=$?
    if [ "$got" -ne "$want_status" ] || [ "$(grep -c '' <<<"$out")" -ne "$want_lines" ] ||
        grep -Eqv -- "$pattern" <<<"$out"; then
        echo "FAIL: $case: exit status $got (expected $want_status), output:"
        printf '%s\n' "$out" | sed 's/^/    /'
        status=1
    else
        echo "ok: $case: $out"
    fi
}
missing='^install-packages: (missing Debian packages for check: cmake g\+\+ libssl-dev make|SELFTEST_INSTALL=no, so install them yourself; run: sudo apt-get install -y --no-install-recommends cmake g\+\+ libssl-dev make)$'
check "no dpkg" "$scratch/no-dpkg" run 0 1 \
    '^install-packages: no dpkg on this system, so nothing is installed \(for check\); the build names what is missing$'
check "no dpkg, an unknown need" "$scratch/no-dpkg" no-such-need 2 1 "^install-packages: no need 'no-such-need' in data/packages$"
check "dpkg, nothing installed" "$scratch/empty-dpkg:$PATH" run 1 2 "$missing"
# The line to paste: this tool itself where the lists must be read first
# (quoted as a shell reads it back), and no sudo where there is none.
# This tool by its absolute path, as the shell quotes it, as an expression.
tool_line=$(printf '%q' "$(cd "$(dirname "$install_packages")" && pwd)/install-packages" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
LISTS=$scratch/lists-none check "no package lists" "$scratch/empty-dpkg:$PATH" run 1 2 \
    "^install-packages: (missing Debian packages for check: cmake, g\\+\\+, libssl-dev, make|SELFTEST_INSTALL=no, so install them yourself, and the package lists are missing or old; run: sudo $tool_line run)\$"
check "no sudo" "$scratch/no-sudo" run 1 2 \
    '^install-packages: (missing Debian packages for check: cmake g\+\+ libssl-dev make|SELFTEST_INSTALL=no, so install them yourself; as root, run: apt-get install -y --no-install-recommends cmake g\+\+ libssl-dev make)$'
# sudo installed, but the user is of no group it lets run anything, and it
# asks a password: the line is for root, not for sudo.
FAKE_GROUPS=users INSTALL=yes check "sudo the user may not use" "$scratch/empty-dpkg:$PATH" run 1 2 \
    '^install-packages: (missing Debian packages for check: cmake g\+\+ libssl-dev make|not root and no password-less sudo; as root, run: apt-get install -y --no-install-recommends cmake g\+\+ libssl-dev make)$'
FAKE_GROUPS=users LISTS=$scratch/lists-none INSTALL=yes check "sudo the user may not use, no package lists" \
    "$scratch/empty-dpkg:$PATH" run 1 2 \
    "^install-packages: (missing Debian packages for check: cmake, g\\+\\+, libssl-dev, make|not root and no password-less sudo, and the package lists are missing or old; as root, run: $tool_line run)\$"
FAKE_UID=0 check "root" "$scratch/empty-dpkg:$PATH" run 1 2 \
    '^install-packages: (missing Debian packages for check: cmake g\+\+ libssl-dev make|SELFTEST_INSTALL=no, so install them yourself; run: apt-get install -y --no-install-recommends cmake g\+\+ libssl-dev make)$'
# Lists never read know no release's packages: a choice is named with its
# alternatives, an optional package as optional, and the line is this tool,
# which reads the lists first (bookworm has no Botan 3, trixie a FIPS
# provider package).
LISTS=$scratch/lists-none check "no package lists, a choice and an optional package" \
    "$scratch/unknown:$scratch/empty-dpkg:$PATH" "test crosscheck" 1 2 \
    "^install-packages: (missing Debian packages for check: binutils, groff-base, libbotan-3-dev or libbotan-2-dev \\(the first the release has\\), libcrypto\\+\\+-dev, libgcrypt20-dev, libgtest-dev, libmbedtls-dev, openssl, openssl-provider-fips \\(where the release has it\\), pkgconf, python3-pycryptodome, valgrind|SELFTEST_INSTALL=no, so install them yourself, and the package lists are missing or old; run: sudo $tool_line test crosscheck)\$"
# The cross compiler's package comes from the matrix's triplet.
check "a cross compiler" "$scratch/empty-dpkg:$PATH" cross-riscv64 1 2 \
    '^install-packages: (missing Debian packages for check: g\+\+-riscv64-linux-gnu|SELFTEST_INSTALL=no, .* g\+\+-riscv64-linux-gnu)$'
check "an architecture the matrix lacks" "$scratch/empty-dpkg:$PATH" cross-nosucharch 2 1 \
    "^the matrix \(data/matrix\) has no architecture 'nosucharch'; it has: .*riscv64.*$"
# Either qemu counts when installed; a name only provided is not installed.
check "one of two, installed" "$scratch/static-installed:$PATH" cross 0 1 '^$'
check "one of two, the first provided only" "$scratch/static-virtual:$PATH" cross 1 2 \
    '^install-packages: (missing Debian packages for check: qemu-user-static|SELFTEST_INSTALL=no, .* qemu-user-static)$'
exit "$status"
