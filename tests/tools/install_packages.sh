#!/bin/bash
# tools/host/install-packages running apt-get (tests/tools/install_packages_needs.sh has the
# cases where it only names what to install): with stand-ins for dpkg-query
# (nothing installed), apt-cache, apt-get (its status), id (root or not) and
# sudo (password-less or not). apt failing, after the package lists were
# read again, fails the tool and says so; apt succeeding, at once or after
# the update, passes; stale lists are read first; nothing missing runs no
# apt at all.
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"
apt_log=$scratch/apt.log
mkdir "$scratch/fresh" "$scratch/stale"
touch "$scratch/fresh/archive_dists_suite_main_binary-amd64_Packages"
touch -d '3 days ago' "$scratch/stale/archive_dists_suite_main_binary-amd64_Packages"
# shellcheck disable=SC2016 # the stand-ins' own expansions
{
    stand_in dpkg-query 'if [ "${INSTALLED:-no}" = yes ]; then echo "ii "; else exit 1; fi'
    stand_in apt-cache 'echo "Package: ${3:-?}"'
    stand_in id 'echo "${UID_IS:-0}"'
    # apt-get: each call logged (through sudo or not); "install" fails
    # APT_FAILS times (a count kept in a file), "update" exits UPDATE_STATUS.
    stand_in apt-get 'for a; do case $a in update | install) action=$a ;; esac; done
echo "apt-get ${SUDO_RAN:+(through sudo) }$action $*" >>"$APT_LOG"
if [ "$action" = update ]; then exit "${UPDATE_STATUS:-0}"; fi
n=$(cat "$APT_LOG.fails" 2>/dev/null || echo 0)
if ((n < ${APT_FAILS:-0})); then echo $((n + 1)) >"$APT_LOG.fails"; echo "E: Unable to fetch some archives" >&2; exit 100; fi'
    stand_in sudo 'if [ "${SUDO_WORKS:-yes}" != yes ]; then echo "sudo: a password is required" >&2; exit 1; fi
while [[ $1 == -* ]]; do shift; done
SUDO_RAN=yes exec "$@"'
}
export APT_LOG=$apt_log

# case | the stand-ins' settings | package lists | status | what it must say | what it must not say (;-separated)
while IFS='|' read -r case settings lists want says never; do
    rm -f "$apt_log" "$apt_log.fails"
    got=0
    # shellcheck disable=SC2086 # the settings, one word each
    result=$(env $settings SELFTEST_WHY=check SELFTEST_APT_LISTS="$scratch/$lists" "$source/tools/host/install-packages" run 2>&1) || got=$?
    [ ! -f "$apt_log" ] || result+=$'\n'$(cat "$apt_log")
    expect_row "$case" "$want" "$got" "$result" "$says" "$never"
done <<'EOF'
apt installing at once|APT_FAILS=0|fresh|0|^install-packages: installing cmake g\+\+ libssl-dev make \(for check\)$;^apt-get install .*install -y --no-install-recommends cmake g\+\+ libssl-dev make$|could not install;^apt-get update
apt failing|APT_FAILS=9|fresh|1|install-packages: could not install cmake g\+\+ libssl-dev make;^apt-get update|
apt failing once, then installing after the update|APT_FAILS=1|fresh|0|^apt-get update;^apt-get install|could not install
stale package lists read first|APT_FAILS=0|stale|0|^apt-get update|could not install
the update failing, the install not|APT_FAILS=0 UPDATE_STATUS=100|stale|0|^apt-get install|could not install
apt through sudo failing|UID_IS=1000 APT_FAILS=9|fresh|1|could not install;^apt-get \(through sudo\) install|^apt-get install
apt through sudo installing|UID_IS=1000|fresh|0|^apt-get \(through sudo\) install|could not install
neither root nor password-less sudo|UID_IS=1000 SUDO_WORKS=no|fresh|1|missing Debian packages for check: cmake g\+\+ libssl-dev make|^apt-get
nothing missing|INSTALLED=yes APT_FAILS=9|fresh|0|^$|^apt-get
EOF
exit "$status"
