# shellcheck shell=bash
# Sourced by the tools that build, check and publish the Debian package:
# how they start, and what sbuild's and autopkgtest's unshare modes need on
# the host besides the tools of data/packages (need `package`).
# shellcheck source=tools/lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

# package_tool_start ARG...: the tool's one argument, a suite of the matrix
# (else its usage line and status 2); then, before anything else, root: the
# tool again through password-less sudo, or the command to run and status 1
# (sbuild's and autopkgtest's unshare modes would run as a user, but the
# tarballs they start from are made by mmdebstrap as root, and the QA's
# roots are entered as root). Then the host tools (installed when missing)
# and the subordinate ids; sets suite, out (the suite's package directory,
# SELFTEST_PACKAGE_DIR to change it) and started.
package_tool_start() {
    expect_args 1 2 "tools/package/$me SUITE [ARCH]" "$@"
    suite=$1 host_arch=$(dpkg --print-architecture)
    arch=${2:-$host_arch}
    matrix_check "$suite" "$arch" || exit 2
    become_root JOBS ARCH DEB_BUILD_OPTIONS DEB_BUILD_PROFILES SELFTEST_PACKAGE_DIR SELFTEST_AUTOPKGTEST_SKIP \
        SELFTEST_VALGRIND SELFTEST_QA_SKIP -- "$@"
    SELFTEST_WHY="tools/package/$me $suite" "$root/tools/host/install-packages" package
    subordinate_ids
    # shellcheck disable=SC2034 # the tool's to read
    out=$(package_dir "$suite" ${2:+"$arch"}) started=$SECONDS
}

# qa_root DIR: a fresh root of the suite in DIR, from its `qa` tarball
# (tools/release/debian-tarball): the release's own QA tools, sbuild and qemu-user,
# with root's subordinate ids for sbuild's unshare mode inside.
qa_root() {
    mkdir -p "$1"
    tar -xf "$("$root/tools/release/debian-tarball" "$suite" qa)" -C "$1"
    cp -L /etc/resolv.conf "$1/etc/resolv.conf" 2>/dev/null || true
    cp /etc/subuid /etc/subgid "$1/etc/"
    mkdir -p "$1/qa"
}
# in_qa_root DIR COMMAND...: COMMAND as root in the root DIR, entered with
# pivot_root in a mount namespace of its own (so that sbuild's and
# piuparts' own namespaces work inside, which a chroot forbids), with /proc,
# /sys and /dev, in a PID namespace of its own: the mounts and processes
# end with it.
in_qa_root() {
    # shellcheck disable=SC2016 # the inner shell expands its own arguments
    unshare --mount --pid --fork --propagation private -- /bin/bash -euc '
        r=$1
        shift
        mount --bind "$r" "$r"
        mount -t proc proc "$r/proc"
        mount -t sysfs sysfs "$r/sys"
        mount --rbind /dev "$r/dev"
        mkdir -p "$r/.host"
        cd "$r"
        pivot_root . .host
        umount -l /.host
        rmdir /.host
        exec /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
    ' in-qa-root "$@"
}

# subordinate_ids: unshare mode maps the chroot's users (root, _apt, the
# build and test users) to root's subordinate ids from /etc/subuid and
# /etc/subgid. Root has none by default: it gets a range that overlaps no
# entry of either file, as useradd picks one (the first free one from
# SUB_UID_MIN, SUB_UID_COUNT ids long, in /etc/login.defs), or keeps the
# one it has.
subordinate_ids() {
    local file kind start count
    for kind in uid gid; do
        file=/etc/sub$kind
        ! grep -q '^root:' "$file" 2>/dev/null || continue
        read -r start count < <(free_subordinate_range "$kind") || {
            echo "$me: no free range of subordinate ${kind}s left in /etc/subuid and /etc/subgid; give root one: usermod --add-sub${kind}s FIRST-LAST root" >&2
            exit 1
        }
        echo "$me: giving root the subordinate ${kind}s $start-$((start + count - 1)) ($file), a range no entry there overlaps, for unshare mode"
        usermod "--add-sub${kind}s" "$start-$((start + count - 1))" root
    done
}

# free_subordinate_range uid|gid: "START COUNT", the first range of
# SUB_UID_COUNT ids from SUB_UID_MIN on (or the gid ones) that overlaps no
# entry of /etc/subuid or /etc/subgid and ends by SUB_UID_MAX; false when
# none is left. Both files count, so root's uids and gids are one range.
free_subordinate_range() {
    local kind=${1^^} min max count
    login_def() { awk -v k="$1" '$1 == k { v = $2 } END { print (v == "" ? d : v) }' d="$2" /etc/login.defs 2>/dev/null || echo "$2"; }
    min=$(login_def "SUB_${kind}_MIN" 100000)
    max=$(login_def "SUB_${kind}_MAX" 600100000)
    count=$(login_def "SUB_${kind}_COUNT" 65536)
    cat /etc/subuid /etc/subgid 2>/dev/null |
        awk -F: -v min="$min" -v max="$max" -v count="$count" '
            NF >= 3 && $2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/ { n++; s[n] = $2 + 0; e[n] = $2 + $3 }
            END {
                start = min
                do {
                    moved = 0
                    for (i = 1; i <= n; i++)
                        if (start < e[i] && s[i] < start + count) { start = e[i]; moved = 1 }
                } while (moved)
                if (start + count - 1 > max) exit 1
                print start, count
            }'
}

# source_digest: one digest of the tree's files' names, modes and contents,
# so a package built from another state of the tree is told apart.
source_digest() {
    source_files | xargs -0 stat -c '%a %n' | sha256sum
    source_files | xargs -0 sha256sum | sha256sum
}
