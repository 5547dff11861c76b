# shellcheck shell=bash
# Sourced, on top of shell_test.sh, by the tests that run a tool of tools/
# (or the package's trigger) against stand-ins for what needs root, the
# network or minutes (apt, sbuild, the QA tools, gpg, the program), one case
# a row of a table, checking the tool's exit status and the words of its
# verdict.
#
#   source               the source tree under test (the test's argument)
#   build_dir            the build tree, for a test that needs its program
#   bin                  a directory of stand-ins, first on PATH
#   stand_in NAME BODY   a bash command NAME in $bin doing BODY
#   expect CASE WANT GOT OUTPUT PATTERN...   the case's verdict: GOT is WANT,
#                        and every extended expression matches OUTPUT (one
#                        starting with ! must not); failures set status=1
#   expect_row CASE WANT GOT OUTPUT SAYS NEVER   the same for a table's row:
#                        SAYS the expressions that must match, NEVER those
#                        that must not, each list ;-separated
set -uo pipefail
# shellcheck source=tests/tools/shell_test.sh
. "$(dirname "${BASH_SOURCE[0]}")/shell_test.sh"
expect_args 1 2 "$0 SOURCE_DIR [BUILD_DIR]   (the top of the source tree, and of a build tree)" "$@"
# shellcheck disable=SC2034 # read by the tests that source this file
source=$1 build_dir=${2:-}
scratch_dir
bin=$scratch/bin
mkdir "$bin"
PATH=$bin:$PATH

stand_in() {
    printf '#!/bin/bash\n%s\n' "$2" >"$bin/$1"
    chmod +x "$bin/$1"
}

expect() {
    local case=$1 want=$2 got=$3 out=$4 pattern bad=""
    shift 4
    [ "$got" = "$want" ] || bad="exit status $got, expected $want"
    for pattern in "$@"; do
        if [[ $pattern == !* ]]; then
            ! grep -Eq -- "${pattern#!}" <<<"$out" || bad="${bad:+$bad; }says '${pattern#!}'"
        else
            grep -Eq -- "$pattern" <<<"$out" || bad="${bad:+$bad; }does not say '$pattern'"
        fi
    done
    if [ -n "$bad" ]; then
        echo "FAIL: $case: $bad; its output:"
        printf '%s\n' "$out" | sed 's/^/    /'
        status=1
    else
        echo "ok: $case (status $got)"
    fi
}

# package_tree: a copy of the tools ($tree, a scratch root for tools/package/package
# and the QA tools) whose tools/release/debian-tarball gives a small root tarball
# ($tarball, holding etc/apt/) at once and whose tools/host/install-packages finds
# nothing missing; and stand-ins for what they would do as root: id says
# root (so a tool does not start again through sudo), usermod, dpkg's
# --add-architecture (the rest is the real dpkg), and unshare, by which
# tools/package/host.sh's in_qa_root enters a root. The stand-in
# unshare runs the command it was given, /qa/ read as ROOT/qa/ (and
# SELFTEST_QA_INSIDE set to it), or, with UNSHARE_LOG, prints that file as
# the root's output instead and exits UNSHARE_STATUS, the command's words
# in UNSHARE_COMMAND, one a line, where that names a file. SELFTEST_CACHE is
# a scratch one.
# package_suite: trixie's package ($suite) made into $out
# (SELFTEST_PACKAGE_DIR), from a checkout whose git lists data/matrix alone.
package_suite() {
    suite=trixie
    out=$scratch/out
    export SELFTEST_PACKAGE_DIR=$out
    printf 'data/matrix\0' >"$scratch/files"
    stand_in git "cat '$scratch/files'"
}

package_tree() {
    tree=$scratch/tree
    tools_copy "$source" "$tree"
    mkdir -p "$scratch/tarball/etc/apt"
    tarball=$scratch/root.tar
    tar -cf "$tarball" -C "$scratch/tarball" .
    printf '#!/bin/sh\necho "%s"\n' "$tarball" >"$tree/tools/release/debian-tarball"
    printf '#!/bin/sh\nexit 0\n' >"$tree/tools/host/install-packages"
    stand_in id 'echo 0'
    stand_in usermod 'exit 0'
    # shellcheck disable=SC2016 # the stand-in's own expansions
    stand_in dpkg 'if [ "$1" = --add-architecture ]; then exit 0; fi; exec /usr/bin/dpkg "$@"'
    # shellcheck disable=SC2016 # the stand-in's own expansions
    stand_in unshare '
while [ "$1" != in-qa-root ]; do shift; done
r=$2
shift 2
if [ -n "${UNSHARE_LOG:-}" ]; then
    [ -z "${UNSHARE_COMMAND:-}" ] || printf "%s\n" "$@" >"$UNSHARE_COMMAND"
    cat "$UNSHARE_LOG"
    exit "${UNSHARE_STATUS:-0}"
fi
args=()
for a in "$@"; do
    [[ $a != /qa/* ]] || a=$r$a
    args+=("$a")
done
SELFTEST_QA_INSIDE=$r/qa "${args[@]}"'
    export SELFTEST_CACHE=$scratch/cache
}

# qa_root_possible: tools/package/host.sh's qa_root copies the
# host's /etc/subuid and /etc/subgid into the root; without them (a build
# chroot) the tests of the tools that make one skip, saying so.
qa_root_possible() {
    [ -r /etc/subuid ] && [ -r /etc/subgid ] && return 0
    echo "skipped: no /etc/subuid or /etc/subgid here, which a QA root copies from the host"
    exit 0
}

expect_row() {
    local says=$5 never=$6 p patterns=() musts nevers
    IFS=';' read -ra musts <<<"$says"
    IFS=';' read -ra nevers <<<"$never"
    for p in "${musts[@]}"; do patterns+=("$p"); done
    for p in "${nevers[@]}"; do patterns+=("!$p"); done
    expect "$1" "$2" "$3" "$4" "${patterns[@]}"
}
