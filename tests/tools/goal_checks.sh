#!/bin/bash
# What the make goals check before any work, and what they exit with:
# - a build tree serves the one system that configured it
#   (tools/host/check-build-dir's stamp): make test DIST=forky's tree is refused
#   to a goal configuring on this system (make upstream DIST=forky's
#   BUILD=build-forky), and the other way round, naming both;
# - make upstream refuses a tree whose path holds "'" (OpenSSL's Configure);
# - tools/release/release-chroot --check stops, before anything is made, where the
#   namespaces cannot be made (a stand-in unshare failing as inside a
#   container), saying how to run it instead;
# - make bench writes its report and exits with bench/compare's status (a
#   stand-in compare; the goal's run prerequisite left out with -o run).
set -uo pipefail
# shellcheck source=tests/tools/shell_test.sh
. "$(dirname "$0")/shell_test.sh"
expect_args 1 1 "tests/tools/goal_checks.sh SOURCE_DIR   (the top of the source tree)" "$@"
source_dir=$(cd "$1" && pwd)
scratch_dir
# Run as make test runs it in a release chroot too: the cases say which
# system configures each tree, and the make below gets no variable of the
# make that runs the tests.
as_users_make
# expect CASE WANT_STATUS PATTERN COMMAND...: COMMAND exits WANT_STATUS and
# its output (stdout and stderr) matches the extended expression PATTERN.
expect() {
    local case=$1 want=$2 pattern=$3 out got=0
    shift 3
    out=$("$@" 2>&1) || got=$?
    if [ "$got" -ne "$want" ] || ! grep -Eq -- "$pattern" <<<"$out"; then
        fail "$case: exit status $got (expected $want), output:"
        printf '%s\n' "$out" | sed 's/^/    /'
    else
        echo "ok: $case: $(tail -n 1 <<<"$out")"
    fi
}

# The tools and their data in a checkout of their own, so that build trees
# inside it are made in the scratch directory.
tree=$scratch/checkout
tools_copy "$source_dir" "$tree"
# The words for this system, in the table's patterns.
# shellcheck disable=SC2034 # read by the patterns' eval
here="on this system \\($(this_release), not in a release chroot\\)"

# Build-tree sharing: system that configures first | the one after | status | words
while IFS='|' read -r case first second want pattern; do
    rm -rf "$tree/build-x"
    (cd "$tree" && eval "$first") >/dev/null 2>&1 || fail "$case: the first goal's check failed"
    expect "$case" "$want" "$(eval "echo \"$pattern\"")" bash -c "cd \"\$1\" && $second" check "$tree"
done <<'EOF'
a chroot's tree, then this system|tools/host/check-build-dir build-x inside forky|tools/host/check-build-dir build-x|2|^check-build-dir: the build directory 'build-x' was configured in the forky release chroot; this goal configures it $here, and a tree serves one system: name another with BUILD=<dir>, or remove this one \(rm -rf 'build-x'\)$
this system's tree, then a chroot|tools/host/check-build-dir build-x|tools/host/check-build-dir build-x inside forky|2|^check-build-dir: the build directory 'build-x' was configured $here; this goal configures it in the forky release chroot, and a tree serves one system
one chroot's tree, then another's|tools/host/check-build-dir build-x inside forky|tools/host/check-build-dir build-x inside trixie|2|configured in the forky release chroot; this goal configures it in the trixie release chroot
the chroot's tree, then the chroot's own make|tools/host/check-build-dir build-x inside forky|SELFTEST_RELEASE=forky tools/host/check-build-dir build-x|0|^$
this system's tree, then make upstream's check|tools/host/check-build-dir build-x|tools/host/check-build-dir build-x upstream forky|0|^$
a chroot's tree, then make upstream's check|tools/host/check-build-dir build-x inside forky|tools/host/check-build-dir build-x upstream forky|2|configured in the forky release chroot; this goal configures it $here
EOF
mkdir -p "$tree/q'uote"
# shellcheck disable=SC2016 # the inner shell expands its own argument
expect "make upstream, a tree whose path holds a quote" 2 \
    "^check-build-dir: the build directory 'q'uote/b' \\(in the checkout $tree\\) holds \"'\", which OpenSSL's Configure cannot take" \
    bash -c 'cd "$1" && tools/host/check-build-dir "q'\''uote/b" upstream forky' check "$tree"
[ ! -e "$tree/q'uote/b" ] || fail "make upstream's refused tree was made"

# Inside a container: unshare cannot make the namespaces. As root (a
# stand-in id), release-chroot --check says so before making anything.
mkdir -p "$scratch/container"
printf '#!/bin/sh\necho "unshare: cannot change root filesystem propagation: Invalid argument" >&2\nexit 1\n' \
    >"$scratch/container/unshare"
# shellcheck disable=SC2016 # the stand-in's own expansion
printf '#!/bin/sh\n[ "$1" = -u ] && echo 0\n' >"$scratch/container/id"
chmod +x "$scratch/container/unshare" "$scratch/container/id"
expect "release-chroot --check inside a container" 1 \
    "^release-chroot: this system cannot make the mount and PID namespaces a forky chroot runs in \\(unshare: cannot change root filesystem propagation: Invalid argument\\), as inside a container or another chroot; nothing was made\\. Run the same make command on the host, or run it without DIST= on a forky system itself$" \
    env PATH="$scratch/container:$PATH" SELFTEST_CACHE="$scratch/cache" "$tree/tools/release/release-chroot" forky --check
[ ! -e "$scratch/cache" ] || fail "release-chroot --check made the cache directory"
# Where it can: --check alone succeeds, quietly (as a stand-in root whose
# unshare works).
printf '#!/bin/sh\nexit 0\n' >"$scratch/container/unshare"
expect "release-chroot --check where the namespaces can be made" 0 '^$' \
    env PATH="$scratch/container:$PATH" SELFTEST_CACHE="$scratch/cache" "$tree/tools/release/release-chroot" forky --check

# make bench: the report written, and compare's status kept.
for compare_status in 0 1; do
    cat >"$scratch/compare" <<EOF
#!/bin/sh
echo "stand-in compare, exit $compare_status"
exit $compare_status
EOF
    chmod +x "$scratch/compare"
    rm -f "$scratch/benchmark.md"
    got=0
    out=$(make --no-print-directory -C "$source_dir" -o run bench INSTALL_NEEDS=: BENCH_COMPARE="$scratch/compare" \
        BENCH_REPORT="$scratch/benchmark.md" 2>&1) || got=$?
    want=$((compare_status == 0 ? 0 : 2))
    if [ "$got" -ne "$want" ] || ! grep -q "^stand-in compare, exit $compare_status$" "$scratch/benchmark.md" 2>/dev/null; then
        fail "make bench, compare exiting $compare_status: make exited $got (expected $want), output: $out"
    elif ((compare_status != 0)) && ! grep -q "^make bench: bench/compare exited with status 1 (above: a target MISSED, or a route that failed); the report is in $scratch/benchmark.md$" <<<"$out"; then
        fail "make bench, compare exiting 1: no line naming the status: $out"
    else
        echo "ok: make bench, compare exiting $compare_status: make exited $got, report written"
    fi
done
exit "$status"
