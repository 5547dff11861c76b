#!/bin/bash
# The matrix's one reader (tools/lib/matrix.sh), through its command line
# tools/matrix/matrix-query and the cross toolchain file that asks it, on a small
# matrix of made-up suites and architectures (SELFTEST_MATRIX) and on
# copies of it with one slip each: a name the matrix lacks is refused with
# what it has, a line that is no row (or a row naming what has none) with
# its line number and what is wrong, status 2 and no answer; the toolchain
# file sets an architecture's compiler, processor, multiarch directory and
# emulator from its row, and stops with the reader's words.
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"
query=$source/tools/matrix/matrix-query
cat >"$scratch/matrix" <<'EOF'
# a comment
suite first archive=first arch=hostarch,otherarch libcrypto=openssl compilers=gcc cross-test=otherarch ci=
suite second archive=second,second-updates unchecked=second arch=hostarch libcrypto=openssl compilers=gcc cross-test= ci=test
upstream openssl second
upstream otherlib second

arch hostarch  host-linux-gnu   host-multiarch   hostproc  hostqemu
arch otherarch other-linux-gnu  other-multiarch  otherproc otherqemu
qa-except first lintian:some-tag,blhc:--some-option
qa-except first hardening-check:--nosomething
EOF

# case | sed expression making the slip (none: the matrix as it is) | the query | status | what it must say | what it must not say (;-separated)
while IFS='|' read -r case slip args want says never; do
    export SELFTEST_MATRIX=$scratch/matrix
    if [ -n "$slip" ]; then
        sed "$slip" "$scratch/matrix" >"$scratch/slipped"
        SELFTEST_MATRIX=$scratch/slipped
    fi
    got=0
    # shellcheck disable=SC2086 # the query's words
    result=$("$query" $args 2>&1) || got=$?
    expect_row "$case" "$want" "$got" "$result" "$says" "$never"
done <<'EOF'
the suites, in order||suites|0|^first second$|
a suite's field, its items apart||field second archive|0|^second second-updates$|,
an architecture's four fields||arch otherarch|0|^other-linux-gnu other-multiarch otherproc otherqemu$|
a suite the matrix lacks||check third|2|has no suite 'third'; it has: first second$|
an architecture the matrix lacks||arch thirdarch triplet|2|has no architecture 'thirdarch'; it has: hostarch otherarch$|linux-gnu
an architecture the suite lacks||check second otherarch|2|^second has no architecture 'otherarch'; its release architectures are: hostarch$|
an arch row short of a column|s/ otherqemu$//|arch hostarch qemu|2|slipped\) line 8: an arch row is arch NAME TRIPLET MULTIARCH PROCESSOR QEMU, not: arch otherarch ;edit that line$|hostqemu
a suite field without =|s/ ci=test/ citest/|suites|2|slipped\) line 3: a suite field is KEY=VALUE, KEY one of archive .* ci, not citest;edit that line$|^first second$
a suite field of no key the reader knows|s/ ci=test/ cells=test/|field second ci|2|line 3: .*, not cells=test; edit that line$|^test$
a suite row without arch=|s/ arch=hostarch libcrypto/ libcrypto/|suites|2|line 3: suite second has no arch= field|^first second$
a suite's second row|3p|field second ci|2|line 4: suite second has a row already|^test$
a line that is no row, then a suite the matrix has|s/ otherqemu$//|check first|2|line 8: an arch row is|has no suite
a line that is no row|$a architecture thirdarch|arches|2|line 11: a row starts with suite, arch, upstream or qa-except, not: architecture thirdarch|^hostarch otherarch$
an architecture with no arch row in a suite's arch=|s/arch=hostarch,otherarch/arch=hostarch,thirdarch/|suites|2|line 2: suite first's arch= names thirdarch, which has no arch row|^first second$
an architecture with no arch row in a suite's cross-test=|s/cross-test=otherarch/cross-test=thirdarch/|check first|2|line 2: suite first's cross-test= names thirdarch, which has no arch row|
an upstream row of no suite|s/^upstream openssl second/upstream openssl third/|suites|2|line 4: an upstream row of third, which has no suite row|^first second$
a qa-except row of no suite|9s/^qa-except first/qa-except third/|suites|2|line 9: a qa-except row of third, which has no suite row|
a qa-except item of no tool|s/blhc:--some-option/--some-option/|suites|2|line 9: a qa-except item is lintian:TAG, hardening-check:OPTION or blhc:OPTION, not --some-option|
EOF

# An architecture the matrix lacks, to the shell tools' function.
got=0
result=$(SELFTEST_MATRIX=$scratch/matrix bash -c '. "$1/tools/lib/common.sh" && matrix_arch thirdarch triplet' reader "$source" 2>&1) ||
    got=$?
expect "matrix_arch, an architecture the matrix lacks" 2 "$got" "$result" "has no architecture 'thirdarch'; it has: hostarch otherarch$"
# No file at all.
got=0
result=$(SELFTEST_MATRIX=$scratch/none "$query" suites 2>&1) || got=$?
expect "no matrix file" 2 "$got" "$result" "^matrix-query: no matrix to read at .*/none; SELFTEST_MATRIX names the file"
# The shell tools' functions, on the same file: a suite's upstream
# libraries and qa-except items, from each of its rows, and nothing for one
# that has none.
got=0
result=$(SELFTEST_MATRIX=$scratch/matrix bash -c '. "$1/tools/lib/common.sh" && matrix_upstream second && matrix_upstream first &&
    qa_exceptions first lintian && qa_exceptions first blhc && qa_exceptions first hardening-check &&
    qa_exceptions second blhc' reader "$source" 2>&1) || got=$?
expect "a suite's upstream and qa-except rows" 0 "$got" "$(tr '\n' ';' <<<"$result")" '^openssl otherlib;some-tag;--some-option;--nosomething;$'

# The cross toolchain file, read in script mode with stand-ins for the
# compiler and the emulator, and what it set (CMake's message, its lines
# joined again).
stand_in other-linux-gnu-g++ 'exit 0'
stand_in qemu-otherqemu 'exit 0'
cat >"$scratch/toolchain.cmake" <<'EOF'
include("${TOOLCHAIN}")
message("compiler ${CMAKE_CXX_COMPILER}, processor ${CMAKE_SYSTEM_PROCESSOR}, multiarch ${CMAKE_LIBRARY_ARCHITECTURE}, emulator ${CMAKE_CROSSCOMPILING_EMULATOR}")
EOF
# case | sed expression making a slip in the matrix | SELFTEST_ARCH | status | what it must say
while IFS='|' read -r case slip arch want says; do
    sed "$slip" "$scratch/matrix" >"$scratch/slipped"
    got=0
    result=$(SELFTEST_MATRIX=$scratch/slipped cmake -DTOOLCHAIN="$source/cmake/debian-cross.cmake" -DSELFTEST_ARCH="$arch" \
        -DSELFTEST_SYSROOT=/sysroot-of-the-test -P "$scratch/toolchain.cmake" 2>&1) || got=$?
    expect "the toolchain file: $case" "$want" "$got" "$(tr -s '\n ' '  ' <<<"$result")" "$says"
done <<'EOF'
an architecture of the matrix||otherarch|0|^compiler other-linux-gnu-g\+\+, processor otherproc, multiarch other-multiarch, emulator .*/qemu-otherqemu;-L;/sysroot-of-the-test ?$
an architecture the matrix lacks||thirdarch|1|SELFTEST_ARCH=thirdarch: the matrix \(.*/slipped\) has no architecture 'thirdarch'; it has: hostarch otherarch
a matrix with a line that is no row|s/blhc:--some-option/--some-option/|otherarch|1|SELFTEST_ARCH=otherarch: the matrix \(.*/slipped\) line 9: a qa-except item
EOF
exit "$status"
