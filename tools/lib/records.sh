# shellcheck shell=bash
# The records the project's tools hand each other, each defined here once.
# Sourced through tools/lib/common.sh; it needs nothing of it but $me (and
# $root for package_dir), so that tools/package/package-qa's QA root sources a copy
# of it alone.
#
#   not_available                    status 3: what a tool needs is not to be
#                                    had on this machine (the archive's gap)
#   not_available_here WHY           says so ("TOOL: not available here: WHY")
#                                    and exits with that status
#   said_not_available LOG           the first such line of LOG; false if none
#   package_dir SUITE [ARCH]         where tools/package leaves SUITE's package
#   package_builds SUITE             SUITE's package directories there are
#   passing_lines [FILE]             the self-test's passing lines, counted
#   passes_three [FILE]              true when there are three of them
#   verdict_row TOOL VERDICT WHAT    one QA verdict (pass, fail or skip)
#   verdicts_print FILE              the verdicts, one aligned line each
#   verdicts_failed FILE             true when any verdict is a fail
#   verdicts_passed FILE             true when there are verdicts, none a fail
#   verdicts_said FILE               "TOOL VERDICT, ..." on one line
#   verdicts_skipped FILE            "TOOL: WHY; ..." of the skips
#   table_columns FILE COLUMN...     the named columns of a table (a header
#                                    of column names, tab-separated rows):
#                                    the sweep's findings/summary.tsv and
#                                    sweep.tsv, code-paths' paths.tsv, the
#                                    matrix's results-findings.tsv
[ -z "${selftest_records:-}" ] || return 0
selftest_records=yes
# shellcheck disable=SC2034 # read by the tools that source this file
records_library=${BASH_SOURCE[0]}

not_available=3
not_available_here() {
    echo "${me:-${0##*/}}: not available here: $*" >&2
    exit "$not_available"
}
said_not_available() {
    grep -m1 'not available here' "$1"
}

# build-deb/SUITE, or build-deb/SUITE-ARCH for a build for ARCH named as
# such (a cross build); SELFTEST_PACKAGE_DIR in their place when set.
package_dir() {
    echo "${SELFTEST_PACKAGE_DIR:-${root:?}/build-deb/$1${2:+-$2}}"
}
# SUITE's package directories that exist, "DIR<tab>ARCH" one a line, ARCH
# empty for the build for the host (or for SELFTEST_PACKAGE_DIR's, whatever
# it was built for); build-deb/SUITE-WORD is one only when WORD is an
# architecture of the matrix's SUITE.
package_builds() {
    local dir a
    if [ -n "${SELFTEST_PACKAGE_DIR:-}" ]; then
        [ ! -d "$SELFTEST_PACKAGE_DIR" ] || printf '%s\t\n' "$SELFTEST_PACKAGE_DIR"
        return 0
    fi
    for dir in "$(package_dir "$1")" "$(package_dir "$1")"-*; do
        [ -d "$dir" ] || continue
        a=${dir##*/"$1"}
        a=${a#-}
        [ -z "$a" ] || [[ " $(matrix_field "$1" arch) " == *" $a "* ]] || continue
        printf '%s\t%s\n' "$dir" "$a"
    done
}

# The lines the self-test prints for a vector that passes: its round trip,
# or its fresh ciphertext equal to the stored one (a random source that
# repeated the stored one's seed).
passing_lines() {
    grep -cxE -- 'Encryption/decryption successful!|Vector [0-2] passed!' "$@" || true
}
passes_three() {
    [ "$(passing_lines "$@")" = 3 ]
}

# A QA verdict is a row of three tab-separated fields: the tool, pass, fail
# or skip, and what it said (on one line: tabs and newlines become spaces).
verdict_row() {
    case $2 in
    pass | fail | skip) ;;
    *)
        echo "${me:-${0##*/}}: a verdict is pass, fail or skip, not '$2' ($1)" >&2
        return 2
        ;;
    esac
    local what=${3//$'\t'/ }
    printf '%s\t%s\t%s\n' "$1" "$2" "${what//$'\n'/ }"
}
verdicts_print() {
    awk -F'\t' '{ printf "  %-17s %-4s %s\n", $1 ":", $2, $3 }' "$1"
}
verdicts_failed() {
    awk -F'\t' '$2 == "fail" { bad = 1 } END { exit !bad }' "$1"
}
verdicts_passed() {
    [ -s "$1" ] && ! verdicts_failed "$1"
}
verdicts_said() {
    awk -F'\t' '{ printf "%s%s %s", sep, $1, $2; sep = ", " }' "$1"
}
verdicts_skipped() {
    awk -F'\t' '$2 == "skip" { printf "%s%s: %s", sep, $1, $3; sep = "; " }' "$1"
}

# The tools' tables: a first line of column names, then rows of as many
# fields, all tab-separated. Prints the named columns of every row, in the
# order asked, tab-separated; a file that is no such table, or lacks a
# column asked for, is said on standard error (naming the file and what is
# wrong), with status 1.
table_columns() {
    local file=$1
    shift
    [ -f "$file" ] || {
        echo "${me:-${0##*/}}: no table $file" >&2
        return 1
    }
    awk -F'\t' -v want="$*" -v me="${me:-${0##*/}}" -v file="$file" '
        function bad(why) { printf "%s: %s: %s\n", me, file, why >"/dev/stderr"; failed = 1; exit 1 }
        NR == 1 {
            fields = NF
            for (i = 1; i <= NF; i++) column[$i] = i
            n = split(want, w, " ")
            for (j = 1; j <= n; j++) if (!(w[j] in column)) bad("no column \"" w[j] "\" (its header: " $0 ")")
            next
        }
        NF != fields { bad("line " NR " has " NF " fields, its header " fields) }
        {
            row = ""
            for (j = 1; j <= n; j++) row = row (j > 1 ? "\t" : "") $(column[w[j]])
            print row
        }
        END { if (!failed && NR == 0) bad("empty, not even a header"); exit failed }' "$file"
}
