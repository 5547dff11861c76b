# shellcheck shell=bash
# Sourced by every shell tool of the project (in tools/ and .ci/,
# bench/compare, the shell tests): what they share, kept once. It defines
# functions and a few variables only; the tool keeps its own shell options.
#
#   root                 the top of the source tree
#   me                   the tool's name, for its messages (its file name)
#   answer_help ARG...   `TOOL --help`: the tool's leading comment, exit 0
#   expect_args          that, and the usage line for a wrong number of ARGs
#   this_release         the Debian suite this runs on
#   selftest_cache       the cache directory of chroots and tarballs
#   matrix_*             data/matrix, read (tools/matrix/matrix-query is its CLI)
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

# The Debian suite this runs on: in a release chroot the one it was made
# for (sid's os-release names the coming release), else the system's.
this_release() {
    # shellcheck disable=SC1091 # the running system's own file
    echo "${SELFTEST_RELEASE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-$ID}")}"
}

# Where release chroots and tarballs are kept between runs.
selftest_cache() {
    echo "${SELFTEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/rsa-oaep-selftest}"
}

# data/matrix, the one list of suites and architectures. Lists print on one
# line, space-separated; an empty field prints nothing. A name the matrix
# lacks is said on standard error, with what it has, and returns 2.
matrix=${SELFTEST_MATRIX:-$root/data/matrix}
matrix_suites() {
    awk '$1 == "suite" { printf "%s%s", sep, $2; sep = " " } END { print "" }' "$matrix"
}
# Every architecture of the matrix (a suite's: matrix_field SUITE arch).
matrix_arches() {
    awk '$1 == "arch" { printf "%s%s", sep, $2; sep = " " } END { print "" }' "$matrix"
}
# SUITE's row, as it stands: what a chroot or tarball of it was made from.
matrix_row() {
    awk -v s="$1" '$1 == "suite" && $2 == s' "$matrix"
}
# A field of SUITE's row (archive, unchecked, pin, arch, libcrypto,
# compilers, cross-test, ci), its items space-separated.
matrix_field() {
    awk -v s="$1" -v k="$2" '$1 == "suite" && $2 == s {
        for (i = 3; i <= NF; i++) {
            if (index($i, k "=") == 1) {
                v = substr($i, length(k) + 2)
                gsub(",", " ", v)
                print v
            }
        }
    }' "$matrix"
}
# The column of an architecture's field in its row; false for another name.
matrix_arch_column() {
    case $1 in
    triplet) echo 3 ;;
    multiarch) echo 4 ;;
    processor) echo 5 ;;
    qemu) echo 6 ;;
    *) return 1 ;;
    esac
}
# ARCH's triplet, multiarch directory, processor or qemu program suffix.
matrix_arch() {
    local column
    column=$(matrix_arch_column "$2") || {
        echo "$me: an architecture's fields are triplet, multiarch, processor and qemu, not '$2'" >&2
        return 2
    }
    awk -v a="$1" -v c="$column" '$1 == "arch" && $2 == a { print $c; found = 1 } END { exit !found }' "$matrix" || {
        echo "the matrix (data/matrix) has no architecture '$1'; it has: $(matrix_arches)" >&2
        return 2
    }
}
# Nothing and status 0 when the matrix has SUITE (and ARCH among its
# architectures).
matrix_check() {
    local suite=$1 arch=${2:-}
    if [ -z "$(matrix_row "$suite")" ]; then
        echo "the matrix (data/matrix) has no suite '$suite'; it has: $(matrix_suites)" >&2
        return 2
    fi
    [ -n "$arch" ] || return 0
    if [[ " $(matrix_field "$suite" arch) " != *" $arch "* ]]; then
        echo "$suite has no architecture '$arch'; its release architectures are: $(matrix_field "$suite" arch)" >&2
        return 2
    fi
}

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
