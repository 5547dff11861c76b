# shellcheck shell=bash
# Sourced by the tools that make release chroots and tarballs: how
# mmdebstrap bootstraps a suite of data/matrix from the Debian archive the
# host's apt reads (SELFTEST_MIRROR and SELFTEST_SECURITY_MIRROR override
# it; no archive's name is written here).
#
# archive_bootstrap SUITE sets archive_base (the suite to bootstrap),
# archive_sources (its sources lines: the suite and, where the archive
# serves them, its -updates and -security suites), archive_missing (those
# of its archive suites the archive does not serve) and archive_hooks
# (mmdebstrap options), or fails when no archive is known;
# archive_mmdebstrap TARGET OPTION... then makes a chroot or tarball of it.
# shellcheck source=tools/lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
archive_base="" archive_sources=() archive_missing=() archive_hooks=()

# made_lately STAMP ROW: STAMP, written when a chroot or tarball was made or
# brought up to date, holds ROW (the suite's matrix row) and is less than a
# day old. A kept one older than that is brought up to date with the
# suite's updates; one of another row is made from the new row.
made_lately() {
    [ "$(cat "$1" 2>/dev/null)" = "$2" ] && [ -z "$(find "$1" -mmin +1440)" ]
}

# The archive suite's Release file as the archive serves it: InRelease, or
# Release; fetched with apt's own helper, which needs no curl or wget.
archive_serves() {
    local site=$1 suite=$2 tmp status=1 file
    tmp=$(mktemp)
    for file in InRelease Release; do
        if /usr/lib/apt/apt-helper download-file "$site/dists/$suite/$file" "$tmp" >/dev/null 2>&1; then
            status=0
            break
        fi
    done
    rm -f "$tmp"
    return "$status"
}

# The host's apt sources: its Debian archive (the first site of a suite
# that is not a -security one) and its security archive.
host_archive() {
    # shellcheck disable=SC2016 # apt's own $(FIELD) placeholders, not the shell's
    "${apt_get[@]}" indextargets --format '$(SITE) $(RELEASE)' 'Origin: Debian' 'Identifier: Packages' 2>/dev/null |
        awk -v want="$1" '(want == "security") == ($2 ~ /-security$/) { print $1; exit }'
}

archive_bootstrap() {
    local suite=$1 mirror security s site options pin
    matrix_check "$suite" || return 1
    mirror=${SELFTEST_MIRROR:-$(host_archive main)}
    security=${SELFTEST_SECURITY_MIRROR:-$(host_archive security)}
    if [ -z "$mirror" ]; then
        echo "$me: no Debian archive in the host's apt sources; set SELFTEST_MIRROR" >&2
        return 1
    fi
    local -a archive unchecked
    read -ra archive <<<"$(matrix_field "$suite" archive)"
    read -ra unchecked <<<"$(matrix_field "$suite" unchecked)"
    archive_base=${archive[0]}
    archive_sources=()
    archive_missing=()
    archive_hooks=()
    # Without the suite itself the archive is not reachable at all, and
    # nothing can be said of the others.
    if ! archive_serves "$mirror" "$archive_base"; then
        echo "$me: the Debian archive $mirror does not answer for $archive_base" >&2
        return 1
    fi
    for s in "${archive[@]}"; do
        site=$mirror
        if [[ $s == *-security ]]; then
            site=${security:-$mirror}
        fi
        if [ "$s" != "$archive_base" ] && ! archive_serves "$site" "$s"; then
            archive_missing+=("$s")
            continue
        fi
        options=""
        if [[ " ${unchecked[*]} " == *" $s "* ]]; then
            options="[check-valid-until=no] "
        fi
        archive_sources+=("deb $options$site $s main")
    done
    if ((${#archive_missing[@]} > 0)); then
        echo "$me: the archive does not serve ${archive_missing[*]}; $suite is made from the rest of: ${archive[*]}" >&2
    fi
    # SUITE:src:PACKAGE: that source package's binaries from that suite, and
    # only those.
    pin=$(matrix_field "$suite" pin)
    if [ -n "$pin" ]; then
        archive_hooks+=(--setup-hook="mkdir -p \"\$1/etc/apt/preferences.d\" && printf 'Package: ${pin#*:}\nPin: release a=${pin%%:*}\nPin-Priority: 990\n' >\"\$1/etc/apt/preferences.d/pin-${pin%%:*}\"")
    fi
}

# archive_mmdebstrap TARGET OPTION...: mmdebstrap, with OPTIONS, of the suite
# archive_bootstrap set up, into TARGET: with its hooks, and with apt told
# to install no recommended package, in every chroot and tarball alike.
archive_mmdebstrap() {
    local target=$1
    shift
    # shellcheck disable=SC2016 # mmdebstrap's hook expands $1, the chroot
    mmdebstrap "$@" "${archive_hooks[@]}" \
        --customize-hook='echo "APT::Install-Recommends \"false\";" >"$1/etc/apt/apt.conf.d/90no-recommends"' \
        "$archive_base" "$target" "${archive_sources[@]}"
}
