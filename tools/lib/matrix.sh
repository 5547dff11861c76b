# shellcheck shell=bash
# The one reader of data/matrix, the list of what this project runs on
# (tools/matrix/matrix-query is its command line, for the Makefile, the cross
# toolchain file and people). Sourced by tools/lib/common.sh, whose root
# and me it uses.
#
#   matrix                    the file read (SELFTEST_MATRIX names another)
#   this_release              the Debian suite this runs on
#   matrix_suites, matrix_arches, matrix_row SUITE, matrix_field SUITE KEY,
#   matrix_arch ARCH FIELD, matrix_check SUITE [ARCH]   suites and arches
#   matrix_upstream SUITE     the libraries its upstream lines build
#   qa_exceptions SUITE TOOL  what its qa-except line lets through
#   light_cmake_flags         the CMake flags of a cell's light form
#
# Lists print on one line, space-separated; an empty field prints nothing.
# A name the matrix lacks is said on standard error, with what it has, and
# returns 2; so is a line of the file that is no row (matrix_read).
matrix=${SELFTEST_MATRIX:-$root/data/matrix}
# The file as messages name it.
matrix_shown=${SELFTEST_MATRIX:-data/matrix}

# The Debian suite this runs on: in a release chroot the one it was made
# for (sid's os-release names the coming release), else the system's.
this_release() {
    # shellcheck disable=SC1091 # the running system's own file
    echo "${SELFTEST_RELEASE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-$ID}")}"
}

# matrix_read QUERY [A [B]]: the file checked row by row, then QUERY
# answered (suites, arches; row, upstream SUITE; field SUITE KEY; arch ARCH
# COLUMN, status 1 for an architecture it lacks; qa SUITE TOOL). A line that
# is no row of the forms data/matrix's header gives, or a row naming a suite
# or an architecture that has no row, is said with its line number, and the
# status is 2.
# shellcheck disable=SC2016 # awk's program
matrix_program='
BEGIN { known = keys; gsub(/^ | $/, "", known) }
function bad(line, why) {
    if (!error) error = sprintf("%s line %d: %s; edit that line", file, line, why)
}
/^[ \t]*(#|$)/ { next }
$1 == "suite" {
    if (NF < 3) bad(NR, "a suite row is suite NAME key=value..., not: " $0)
    else if ($2 in suite) bad(NR, "suite " $2 " has a row already")
    suite[$2] = NR; suites = suites (suites == "" ? "" : " ") $2; row[$2] = $0
    for (i = 3; i <= NF; i++) {
        key = $i; sub(/=.*/, "", key)
        if (index($i, "=") == 0 || index(keys, " " key " ") == 0)
            bad(NR, "a suite field is KEY=VALUE, KEY one of " known ", not " $i)
        value[$2, key] = substr($i, length(key) + 2)
    }
    if (NF >= 3 && !(($2, "arch") in value)) bad(NR, "suite " $2 " has no arch= field")
    next
}
$1 == "arch" {
    if (NF != 6) bad(NR, "an arch row is arch NAME TRIPLET MULTIARCH PROCESSOR QEMU, not: " $0)
    else if ($2 in arch) bad(NR, "arch " $2 " has a row already")
    arch[$2] = $0; arches = arches (arches == "" ? "" : " ") $2
    next
}
$1 == "upstream" {
    if (NF != 3) bad(NR, "an upstream row is upstream LIBRARY SUITE, not: " $0)
    upstream[$3] = upstream[$3] (upstream[$3] == "" ? "" : " ") $2; upstream_line[$3] = NR
    next
}
$1 == "qa-except" {
    if (NF != 3) bad(NR, "a qa-except row is qa-except SUITE TOOL:ITEM,..., not: " $0)
    n = split($3, items, ",")
    for (i = 1; i <= n; i++)
        if (items[i] !~ /^(lintian|hardening-check|blhc):./)
            bad(NR, "a qa-except item is lintian:TAG, hardening-check:OPTION or blhc:OPTION, not " items[i])
    qa[$2] = qa[$2] (qa[$2] == "" ? "" : ",") $3; qa_line[$2] = NR
    next
}
{ bad(NR, "a row starts with suite, arch, upstream or qa-except, not: " $0) }
END {
    for (s in suite)
        for (k = 1; k <= 2; k++) {
            key = k == 1 ? "arch" : "cross-test"
            n = (s, key) in value ? split(value[s, key], items, ",") : 0
            for (i = 1; i <= n; i++)
                if (!(items[i] in arch)) bad(suite[s], "suite " s "\047s " key "= names " items[i] ", which has no arch row")
        }
    for (s in upstream) if (!(s in suite)) bad(upstream_line[s], "an upstream row of " s ", which has no suite row")
    for (s in qa) if (!(s in suite)) bad(qa_line[s], "a qa-except row of " s ", which has no suite row")
    if (error) {
        print "the matrix " error > "/dev/stderr"
        exit 2
    }
    if (q == "suites") print suites
    else if (q == "arches") print arches
    else if (q == "row") { if (a in row) print row[a] }
    else if (q == "upstream") { if (upstream[a] != "") print upstream[a] }
    else if (q == "field") { if ((a, b) in value) { v = value[a, b]; gsub(",", " ", v); print v } }
    else if (q == "arch") { if (!(a in arch)) exit 1; split(arch[a], f, " "); print f[b] }
    else if (q == "qa") {
        n = split(qa[a], items, ",")
        for (i = 1; i <= n; i++) if (index(items[i], b ":") == 1) print substr(items[i], length(b) + 2)
    }
}'
matrix_read() {
    if [ ! -r "$matrix" ]; then
        # shellcheck disable=SC2154 # common.sh's
        echo "$me: no matrix to read at $matrix; SELFTEST_MATRIX names the file, or unset it for data/matrix" >&2
        return 2
    fi
    awk -v q="$1" -v a="${2:-}" -v b="${3:-}" -v file="($matrix_shown)" \
        -v keys=" archive unchecked pin arch libcrypto compilers cross-test ci " "$matrix_program" "$matrix"
}

matrix_suites() { matrix_read suites; }
# Every architecture of the matrix (a suite's: matrix_field SUITE arch).
matrix_arches() { matrix_read arches; }
# SUITE's row, as it stands: what a chroot or tarball of it was made from.
matrix_row() { matrix_read row "$1"; }
# A field of SUITE's row (archive, unchecked, pin, arch, libcrypto,
# compilers, cross-test, ci), its items space-separated.
matrix_field() { matrix_read field "$1" "$2"; }
# The libraries SUITE's upstream lines build from its source packages.
matrix_upstream() { matrix_read upstream "$1"; }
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
    local column status=0
    column=$(matrix_arch_column "$2") || {
        echo "$me: an architecture's fields are triplet, multiarch, processor and qemu, not '$2'" >&2
        return 2
    }
    matrix_read arch "$1" "$column" || status=$?
    if ((status == 1)); then
        echo "the matrix ($matrix_shown) has no architecture '$1'; it has: $(matrix_arches)" >&2
        status=2
    fi
    return "$status"
}
# Nothing and status 0 when the matrix has SUITE (and ARCH among its
# architectures).
matrix_check() {
    local suite=$1 arch=${2:-} row
    row=$(matrix_row "$suite") || return 2
    if [ -z "$row" ]; then
        echo "the matrix ($matrix_shown) has no suite '$suite'; it has: $(matrix_suites)" >&2
        return 2
    fi
    [ -n "$arch" ] || return 0
    if [[ " $(matrix_field "$suite" arch) " != *" $arch "* ]]; then
        echo "$suite has no architecture '$arch'; its release architectures are: $(matrix_field "$suite" arch)" >&2
        return 2
    fi
}

# qa_exceptions SUITE TOOL: the items SUITE's qa-except line excepts for
# TOOL (lintian, hardening-check, blhc), one a line.
qa_exceptions() { matrix_read qa "$1" "$2"; }

# A cell's light form (a ci name ending in ~), where another cell tests the
# same library in full: no valgrind twins, the allocation sweep sampled.
light_cmake_flags() { echo "-DSELFTEST_VALGRIND=OFF -DSELFTEST_SWEEP_RUNS=400"; }
