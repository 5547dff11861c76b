#!/bin/bash
# tools/host/check-build-dir on filesystems that cannot run programs: a build
# directory on a tmpfs mounted noexec is refused before anything runs, naming
# the mount and what to do instead; so is a noexec temporary directory for a
# goal that runs the tests, and only for one. The mounts are made in a mount
# namespace of this test's own (unshare, no root needed where user
# namespaces are allowed) and end with it; it skips, saying why, elsewhere.
# Usage: tests/tools/check_build_dir_noexec.sh TOOL
set -uo pipefail
tool=$1
if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "skipped: no mount namespace can be made here (unshare --user --map-root-user --mount), so no noexec mount"
    exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/check_build_dir_noexec.XXXXXX") || exit 1
trap 'rm -rf -- "$scratch"' EXIT
mkdir "$scratch/noexec" "$scratch/exec"
# shellcheck disable=SC2016 # expanded by the inner shell
unshare --user --map-root-user --mount bash -c '
    tool=$1 scratch=$2 status=0
    fail() { echo "FAIL: $*"; status=1; }
    mount -t tmpfs -o noexec tmpfs "$scratch/noexec" || { echo "FAIL: no noexec tmpfs mount"; exit 1; }
    mount -t tmpfs tmpfs "$scratch/exec" || { echo "FAIL: no tmpfs mount"; exit 1; }
    # expect STATUS WORDS -- ARG...: the tool gives STATUS, and WORDS on a refusal.
    expect() {
        local want=$1 words=$2 out rc
        shift 3
        out=$("$tool" "$@" 2>&1)
        rc=$?
        if [ $rc -ne "$want" ]; then
            fail "check-build-dir $*: status $rc, expected $want: $out"
        elif [ -n "$words" ] && [[ $out != *"$words"* ]]; then
            fail "check-build-dir $*: does not say \"$words\": $out"
        else
            echo "ok: check-build-dir $* (TMPDIR=${TMPDIR:-}): status $rc${out:+: $out}"
        fi
    }
    export TMPDIR=$scratch/exec
    expect 2 "the build directory '"'"'$scratch/noexec/build'"'"' lies on a filesystem mounted noexec ($scratch/noexec), where no program can run: name one on another filesystem with BUILD=<dir>" -- "$scratch/noexec/build"
    expect 2 "mounted noexec" -- "$scratch/noexec/build" tests
    expect 0 "" -- "$scratch/exec/build" tests
    TMPDIR=$scratch/noexec
    expect 2 "the temporary directory '"'"'$scratch/noexec'"'"' lies on a filesystem mounted noexec ($scratch/noexec), where no program can run, and the tests run programs they write there: set TMPDIR" -- "$scratch/exec/build" tests
    expect 0 "" -- "$scratch/exec/build"
    # Nothing of the probe is left behind.
    left=$(find "$scratch/exec" "$scratch/noexec" -name ".check-build-dir.*")
    [ -z "$left" ] || fail "probe files left: $left"
    umount "$scratch/noexec" "$scratch/exec" || fail "could not unmount"
    exit $status
' check_build_dir_noexec "$tool" "$scratch"
