# shellcheck shell=bash
# Sourced by tools/release-chroot and tools/debian-tarball: how mmdebstrap
# bootstraps a suite of tools/matrix from the Debian archive the host's apt
# reads (SELFTEST_MIRROR and SELFTEST_SECURITY_MIRROR override it; no
# archive's name is written here).
#
# archive_bootstrap SUITE sets archive_base (the suite to bootstrap),
# archive_sources (its sources lines: the suite and, where the archive
# serves them, its -updates and -security suites), archive_missing (those
# of its archive suites the archive does not serve) and archive_hooks
# (mmdebstrap options), or fails when no archive is known.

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
    apt-get indextargets --format '$(SITE) $(RELEASE)' 'Origin: Debian' 'Identifier: Packages' 2>/dev/null |
        awk -v want="$1" '(want == "security") == ($2 ~ /-security$/) { print $1; exit }'
}

archive_bootstrap() {
    local suite=$1 matrix_query mirror security s site options pin
    matrix_query=$(dirname "${BASH_SOURCE[0]}")/../matrix-query
    "$matrix_query" check "$suite" || return 1
    mirror=${SELFTEST_MIRROR:-$(host_archive main)}
    security=${SELFTEST_SECURITY_MIRROR:-$(host_archive security)}
    if [ -z "$mirror" ]; then
        echo "$(basename "$0"): no Debian archive in the host's apt sources; set SELFTEST_MIRROR" >&2
        return 1
    fi
    local -a archive unchecked
    read -ra archive <<<"$("$matrix_query" field "$suite" archive)"
    read -ra unchecked <<<"$("$matrix_query" field "$suite" unchecked)"
    archive_base=${archive[0]}
    archive_sources=()
    archive_missing=()
    archive_hooks=()
    # Without the suite itself the archive is not reachable at all, and
    # nothing can be said of the others.
    if ! archive_serves "$mirror" "$archive_base"; then
        echo "$(basename "$0"): the Debian archive $mirror does not answer for $archive_base" >&2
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
        echo "$(basename "$0"): the archive does not serve ${archive_missing[*]}; $suite is made from the rest of: ${archive[*]}" >&2
    fi
    # SUITE:src:PACKAGE: that source package's binaries from that suite, and
    # only those.
    pin=$("$matrix_query" field "$suite" pin)
    if [ -n "$pin" ]; then
        archive_hooks+=(--setup-hook="mkdir -p \"\$1/etc/apt/preferences.d\" && printf 'Package: ${pin#*:}\nPin: release a=${pin%%:*}\nPin-Priority: 990\n' >\"\$1/etc/apt/preferences.d/pin-${pin%%:*}\"")
    fi
}
