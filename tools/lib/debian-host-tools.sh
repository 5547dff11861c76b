# shellcheck shell=bash
# Sourced by tools/package and tools/autopkgtest: how they start, and what
# their unshare mode needs on the host besides the tools of tools/packages
# (need `package`).
# shellcheck source=tools/lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# package_tool_start ARG...: the tool's one argument, a suite of the matrix
# (else its usage line and status 2), the host tools there (installed when
# missing) with the subordinate ids; sets suite, out (the suite's package
# directory, SELFTEST_PACKAGE_DIR to change it) and started.
package_tool_start() {
    expect_args 1 1 "tools/$me SUITE" "$@"
    suite=$1
    matrix_check "$suite" || exit 2
    SELFTEST_WHY="tools/$me $suite" "$root/tools/install-packages" package
    subordinate_ids
    # shellcheck disable=SC2034 # the tool's to read
    out=${SELFTEST_PACKAGE_DIR:-$root/build-deb/$suite} started=$SECONDS
}

# subordinate_ids: unshare mode maps the chroot's users (root, _apt, the
# build and test users) to the invoking user's subordinate ids from
# /etc/subuid and /etc/subgid. adduser gives every ordinary user a range;
# root has none by default, so root gets the customary first one.
subordinate_ids() {
    local user
    user=$(id -un)
    if grep -q "^$user:" /etc/subuid 2>/dev/null && grep -q "^$user:" /etc/subgid 2>/dev/null; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "$me: $user has no subordinate ids in /etc/subuid and /etc/subgid; ask for a range (usermod --add-subuids, --add-subgids)" >&2
        exit 1
    fi
    echo "$me: giving root the subordinate ids 100000-165535 (/etc/subuid, /etc/subgid) for unshare mode"
    usermod --add-subuids 100000-165535 --add-subgids 100000-165535 root
}

# source_digest: one digest of the tree's files' names, modes and contents,
# so a package built from another state of the tree is told apart.
source_digest() {
    source_files | xargs -0 stat -c '%a %n' | sha256sum
    source_files | xargs -0 sha256sum | sha256sum
}
