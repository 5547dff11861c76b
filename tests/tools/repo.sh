#!/bin/bash
# tools/package/repo's verdicts, through the whole tool in a scratch copy of the
# tools (its build-deb/ made for each case), with stand-ins for gpg,
# apt-ftparchive and the fresh root its test runs in: a suite whose package
# failed any QA tool (of any of its builds) or has no verdicts is neither
# signed nor published; with no suite left the tool fails; the test in the
# root failing, or not finishing, fails the tool.
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"
package_tree
repo=$tree/build-repo
signed=$scratch/signed
# shellcheck disable=SC2016 # the stand-ins' own expansions
{
    stand_in gpg 'out="" what=""
while (($#)); do
    case $1 in
    -o) out=$2; shift ;;
    --clearsign | --detach-sign) what=$1 ;;
    --list-secret-keys | --fingerprint) echo "fpr:::::::::0123456789ABCDEF0123456789ABCDEF01234567:" ;;
    --export) echo "-----BEGIN PGP PUBLIC KEY BLOCK-----" ;;
    --quick-gen-key) mkdir -p "$GNUPGHOME"; : >"$GNUPGHOME/pubring.kbx" ;;
    esac
    shift
done
if [ -n "$what" ]; then echo signature >"$out"; echo "signed ${out#*/build-repo.new/}" >>"$SIGNED"; fi'
    stand_in apt-ftparchive 'echo "Origin: rsa-oaep-selftest"'
    stand_in dpkg-deb '[ "$1" = -f ] && sed -n "s/^$3: //p" "$2"'
}
export SIGNED=$signed

# build SUITE[-ARCH]:VERDICTS: a package there, with VERDICTS (TOOL=VERDICT,
# comma-separated; "none": a qa directory without verdicts).
build() {
    local dir=$tree/build-deb/${1%%:*} verdicts=${1#*:} arch=amd64 v
    [[ ${1%%:*} != *-* ]] || arch=${1%%:*} arch=${arch#*-}
    mkdir -p "$dir/qa"
    printf 'Version: 1.0-1\nArchitecture: %s\n' "$arch" >"$dir/rsa-oaep-selftest_1.0-1_$arch.deb"
    [ "$verdicts" = none ] && return
    for v in ${verdicts//,/ }; do printf '%s\t%s\tsaid\n' "${v%=*}" "${v#*=}"; done >"$dir/qa/verdicts"
}
printf -- '--- signed by a key apt was not given: refused\n--- passed\n' >"$scratch/passed.log"
printf -- '--- signed by a key apt was not given: refused\nFAIL: apt did not refuse the repository\n' >"$scratch/refused.log"
printf -- '--- signed by the archive key (signed-by): installed, removed, purged\n' >"$scratch/unfinished.log"

all='blhc=pass,hardening-check=pass,piuparts=pass,piuparts-upgrade=skip,lintian=pass,autopkgtest=pass'
# case | the builds | the test in the root: no, or its log and status | status | what it must say | what it must not say (;-separated)
while IFS='|' read -r case builds test want says never; do
    rm -rf "$tree/build-deb" "$repo" "$repo-gnupg" "$signed"
    for b in $builds; do build "$b"; done
    got=0
    if [ "$test" = no ]; then
        result=$(SELFTEST_REPO_TEST=no "$tree/tools/package/repo" 2>&1) || got=$?
    else
        result=$(UNSHARE_LOG=$scratch/${test% *}.log UNSHARE_STATUS=${test#* } "$tree/tools/package/repo" 2>&1) || got=$?
    fi
    [ ! -f "$signed" ] || result+=$'\n'$(cat "$signed")
    [ ! -d "$repo/dists" ] || result+=$'\n'$(cd "$repo/dists" && printf 'published %s\n' *)
    expect_row "$case" "$want" "$got" "$result" "$says" "$never"
done <<EOF
a suite that passed its QA|trixie:$all|no|0|^signed dists/trixie/InRelease$;^signed dists/trixie/Release.gpg$;^published trixie$;repo: .*signed with 0123456789ABCDEF.*: trixie \(amd64\)|not published
a suite whose piuparts failed|trixie:blhc=pass,piuparts=fail|no|1|repo: trixie is not published;repo: no suite to publish|^signed;^published
a suite whose blhc failed|trixie:blhc=fail,piuparts=pass|no|1|repo: trixie is not published;no suite to publish|^signed;^published
a suite whose autopkgtest failed|trixie:blhc=pass,autopkgtest=fail|no|1|repo: trixie is not published|^signed;^published
a suite without verdicts|trixie:none|no|1|repo: trixie is not published: .* has no QA verdicts|^signed;^published
a cross build of the suite failing|trixie:$all trixie-arm64:blhc=pass,run-under-qemu=fail|no|1|repo: trixie is not published|^signed;^published
one suite failing, one passing|trixie:$all forky:blhc=pass,piuparts=fail|no|0|repo: forky is not published;^signed dists/trixie/InRelease$;^published trixie$|^signed dists/forky;^published forky
nothing built||no|1|repo: nothing built in|^signed
the test in a fresh root passing|trixie:$all|passed 0|0|repo: trixie: a fresh trixie root refused the repository under another key, then installed the package;repo: done in|the test failed
the test in a fresh root failing|trixie:$all|refused 1|1|repo: trixie: the test failed \(status 1\);FAIL: apt did not refuse|refused the repository under another key
the test in a fresh root stopping short|trixie:$all|unfinished 0|1|repo: trixie: the test failed|refused the repository under another key
EOF

# SELFTEST_PACKAGE_DIR: the one build of the suite named, not build-deb/'s;
# without a suite named, or with two, the tool says to name one.
rm -rf "$tree/build-deb" "$repo" "$repo-gnupg" "$signed"
build "trixie:blhc=pass,piuparts=fail"
build "elsewhere:$all"
# case | SUITE arguments | status | what it must say | what it must not say (;-separated)
while IFS='|' read -r case suites want says never; do
    rm -rf "$repo" "$signed"
    got=0
    # shellcheck disable=SC2086 # the suites, one word each
    result=$(SELFTEST_PACKAGE_DIR=$tree/build-deb/elsewhere SELFTEST_REPO_TEST=no "$tree/tools/package/repo" $suites 2>&1) ||
        got=$?
    [ ! -d "$repo/dists" ] || result+=$'\n'$(cd "$repo/dists" && printf 'published %s\n' *)
    expect_row "$case" "$want" "$got" "$result" "$says" "$never"
done <<'EOF'
SELFTEST_PACKAGE_DIR for the suite named|trixie|0|^published trixie$|not published
SELFTEST_PACKAGE_DIR without a suite||2|repo: SELFTEST_PACKAGE_DIR holds one suite's build: name that suite \(make repo DIST=SUITE\)|^published
SELFTEST_PACKAGE_DIR with two suites|trixie forky|2|name that suite|^published
EOF
exit "$status"
