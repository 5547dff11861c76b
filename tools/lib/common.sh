# shellcheck shell=bash
# Sourced by every shell tool of the project (in tools/ and .ci/,
# bench/compare, the shell tests): what they share, kept once. It defines
# functions and a few variables only; the tool keeps its own shell options.
#
#   root                 the top of the source tree
#   me                   the tool's name, for its messages (its file name)
#   answer_help ARG...   `TOOL --help`: the tool's leading comment, exit 0
#   expect_args          that, and the usage line for a wrong number of ARGs
#   selftest_cache       the cache directory of chroots and tarballs
#   matrix_*, this_release  data/matrix, read (tools/lib/matrix.sh)
#   need_packages NEED   a need's packages in data/packages
#   source_files         the tree's files, as a source package takes them
#   copy_source_tree DIR those files copied into DIR (made if missing)
#   scratch_dir          a temporary directory, removed at exit
#   apt_get              apt-get as the tools run it (an array)
#   can_be_root, root_or_stop, as_root   the one policy for what needs root
#   root_command_line COMMAND...         how a user runs COMMAND as root
#   become_root VAR... -- ARG...         the tool again, as root
#   run_logged, log_tail                 a command into a log, and its end
#   and tools/lib/records.sh: the records the tools hand each other
[ -z "${selftest_common:-}" ] || return 0
selftest_common=yes

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
me=$(basename "$0")
# shellcheck source=tools/lib/records.sh
. "$(dirname "${BASH_SOURCE[0]}")/records.sh"

# A tool's help is its leading comment (usage, input, output, environment):
# `TOOL --help` prints it on standard output and exits 0.
answer_help() {
    if [ "${1:-}" = --help ]; then
        sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
        exit 0
    fi
}

# expect_args LEAST MOST USAGE ARG...: the tool's help for --help; its usage
# line and status 2 unless there are LEAST to MOST ARGs (MOST empty: any
# number from LEAST on).
expect_args() {
    local least=$1 most=$2 usage=$3
    shift 3
    answer_help "$@"
    if (($# < least)) || { [ -n "$most" ] && (($# > most)); }; then
        echo "usage: $usage" >&2
        exit 2
    fi
}

# Where release chroots and tarballs are kept between runs.
selftest_cache() {
    echo "${SELFTEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/rsa-oaep-selftest}"
}

# data/matrix, read: matrix_*, this_release and the rest (tools/lib/matrix.sh).
# shellcheck source=tools/lib/matrix.sh
. "$root/tools/lib/matrix.sh"

# scratch_dir: a directory of the tool's own in $scratch (under TMPDIR),
# removed when the tool exits.
scratch_dir() {
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/$me.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
}

# The tree's files that git tracks or would track (build trees and other
# ignored files left out) and that exist, NUL-separated, from the top of the
# tree (run there).
source_files() {
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done
}

# A copy of the tree as source_files gives it, in DIR.
copy_source_tree() {
    mkdir -p "$1"
    (cd "$root" && source_files | tar --null -T - -cf -) | tar -xf - -C "$1"
}

# The Debian packages a need of data/packages names, as written there
# (NAME? where the release has it, NAME|NAME for the first it has); nothing
# for a need it lacks.
need_packages() {
    sed -n "s/^$1:[[:space:]]*//p" "$root/data/packages"
}
# root_packages NEED: NEED's packages for a root of a release, which its
# own apt installs (mmdebstrap's --include, or apt-get inside): root_names,
# the plain names, and root_others, a command for sh that installs the rest
# there by apt-get (NAME? where the release has it; of NAME|NAME the first
# it has), empty when there are none; and root_mmdebstrap, the options that
# have mmdebstrap install them all. A need data/packages lacks is said, and
# returns 2.
root_packages() {
    local p install="apt-get install -y -q --no-install-recommends"
    root_names=() root_others=""
    for p in $(need_packages "$1"); do
        case $p in
        *\?) root_others+="${root_others:+ && }{ $install ${p%\?} || true; }" ;;
        *\|*) root_others+="${root_others:+ && }{ $install ${p//|/ || $install }; }" ;;
        *) root_names+=("$p") ;;
        esac
    done
    if ((${#root_names[@]} == 0)) && [ -z "$root_others" ]; then
        echo "$me: no need '$1' in data/packages" >&2
        return 2
    fi
    # shellcheck disable=SC2016,SC2034 # mmdebstrap's hook expands $1, the root; the tool's to read
    root_mmdebstrap=("--include=$(IFS=, && echo "${root_names[*]}")"
        ${root_others:+"--customize-hook=chroot \"\$1\" sh -c '$root_others'"})
}

# apt-get as every tool runs it: no questions, and waiting up to ten minutes
# for another apt or dpkg to let go of its lock rather than failing at once.
# shellcheck disable=SC2034 # read by the tools that source this file
apt_get=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -q)

# What needs root runs as root, through password-less sudo (keeping the
# project's settings), or not at all: the user is shown the command to run.
# can_be_root says which, setting as_root_prefix; false when neither.
can_be_root() {
    local sudo=(sudo -n "--preserve-env=SELFTEST_CACHE,SELFTEST_MIRROR,SELFTEST_SECURITY_MIRROR,CI")
    if [ "$(id -u)" -eq 0 ]; then
        as_root_prefix=()
    elif "${sudo[@]}" true 2>/dev/null; then
        as_root_prefix=("${sudo[@]}")
    else
        return 1
    fi
}
# The line that runs COMMAND as root, quoted to be pasted: COMMAND itself
# for root; through sudo for a user of a group Debian's sudo lets run
# anything (sudo, admin, wheel); else "as root, run: COMMAND", which works
# however the user becomes root (su, a root login).
root_command_line() {
    local words
    words=$(printf '%q ' "$@")
    if [ "$(id -u)" -eq 0 ]; then
        echo "run: ${words% }"
    elif command -v sudo >/dev/null 2>&1 && [[ " $(id -nG) " =~ \ (sudo|admin|wheel)\  ]]; then
        echo "run: sudo ${words% }"
    else
        echo "as root, run: ${words% }"
    fi
}
# root_or_stop COMMAND...: returns when COMMAND can run as root; otherwise
# names the command to run and exits 1.
root_or_stop() {
    can_be_root && return 0
    echo "$me: not root and no password-less sudo; $(root_command_line "$@")" >&2
    exit 1
}
# become_root VAR... -- ARG...: a tool that needs root throughout starts
# again as root (by that policy) with its ARGs, keeping the named variables
# of its environment; as root it returns at once.
become_root() {
    local keep=()
    while [ "$1" != -- ]; do
        keep+=("$1=${!1:-}")
        shift
    done
    shift
    [ "$(id -u)" -ne 0 ] || return 0
    root_or_stop "$0" "$@"
    exec "${as_root_prefix[@]}" env "${keep[@]}" "$0" "$@"
}
# as_root COMMAND...: COMMAND as root, by that policy.
as_root() {
    root_or_stop "$@"
    "${as_root_prefix[@]}" "$@"
}

# log_tail LOG LINES: the end of a failure's log, on standard error.
log_tail() {
    echo "$me: the end of $1:" >&2
    tail -n "$2" "$1" >&2
}
# run_logged LOG LINES SUMMARY COMMAND...: runs COMMAND (a program or a
# function) with all its output into LOG alone, and returns its status.
# When it fails, `SUMMARY STATUS` says what went wrong (the tool's own
# account, to the streams it chooses), then log_tail LOG LINES.
run_logged() {
    local log=$1 lines=$2 summary=$3 status=0
    shift 3
    "$@" >"$log" 2>&1 || status=$?
    if ((status != 0)); then
        "$summary" "$status"
        log_tail "$log" "$lines"
    fi
    return "$status"
}
