#!/bin/bash
# tools/libcrypto-prefix against made-up prefixes: a usable one gives its
# include directory, library and build tree; every other one is refused,
# naming what is missing. And tools/findings-line on a sweep's summary.
set -uo pipefail
# shellcheck source=tools/lib/common.sh
. "$(dirname "$0")/../tools/lib/common.sh"
expect_args 1 1 "tests/libcrypto_prefix.sh TOOLS   (the tools/ directory)" "$@"
tools=$1
scratch_dir
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# make_prefix DIR HEADER_VERSION LIBRARY_VERSION LIBDIR: a prefix whose
# opensslv.h and libcrypto carry those versions (empty: no such file).
make_prefix() {
    local dir=$1 header=$2 library=$3 libdir=$4
    mkdir -p "$dir"
    if [ -n "$header" ]; then
        mkdir -p "$dir/include/openssl"
        printf '# define OPENSSL_VERSION_TEXT "OpenSSL %s 1 Jul 2025"\n' "$header" >"$dir/include/openssl/opensslv.h"
    fi
    if [ -n "$library" ]; then
        mkdir -p "$dir/$libdir"
        printf '\177ELF...OpenSSL %s 1 Jul 2025...' "$library" >"$dir/$libdir/libcrypto.so.3"
    fi
}

# name | header version | library version | library directory | expected: ok, or the words of the refusal
while IFS='|' read -r name header library libdir expected; do
    dir=$scratch/$name
    [ "$name" = missing ] || make_prefix "$dir" "$header" "$library" "$libdir"
    library_file=$dir/$libdir/libcrypto.so.3
    library_file=${library_file/\/.\//\/}
    if out=$("$tools/libcrypto-prefix" "$dir" 2>&1); then
        if [ "$expected" != ok ]; then
            fail "$name: accepted, expected '$expected': $out"
        elif [ "$(sed -n 2p <<<"$out")" != "$dir/include" ] || [ "$(sed -n 3p <<<"$out")" != "$library_file" ] ||
            [ "$(sed -n 4p <<<"$out")" != "build${dir//\//-}" ]; then
            fail "$name: wrong facts: $out"
        else
            echo "ok: $name: $(sed -n 3p <<<"$out")"
        fi
    elif [ "$expected" = ok ]; then
        fail "$name: refused: $out"
    elif [[ $out != "LIBCRYPTO=$dir: $expected"* ]]; then
        fail "$name: refused without naming '$expected': $out"
    else
        echo "ok: $name: $out"
    fi
done <<'EOF'
installed|3.6.3|3.6.3|lib|ok
lib64|3.6.3|3.6.3|lib64|ok
build_tree|3.6.3|3.6.3|.|ok
missing|||lib|no such directory
no_headers||3.6.3|lib|no headers
no_library|3.6.3||lib|no library
other_versions|3.6.3|3.0.19|lib|headers and library of different versions
EOF

# The findings line: none for a sweep without findings, else one line with
# the count, the kinds and each finding's points.
mkdir -p "$scratch/none/findings" "$scratch/some/findings"
echo "Library findings of the allocation sweep: 0 (7830 of 7830 allocations failed in turn)" >"$scratch/none/findings/summary.txt"
out=$("$tools/findings-line" "$scratch/none") || fail "findings-line failed on a sweep without findings"
[ -z "$out" ] || fail "findings-line named findings where there are none: $out"
cat >"$scratch/some/findings/summary.txt" <<'EOF'
Library findings of the allocation sweep: 3 (7830 of 7830 allocations failed in turn)
library finding 1: SIGABRT at allocation 2491, in the program's first library call, RSA_new(), inside the library's initialisation; it wrote: x
library finding 2: hang (no exit in 5 s) at allocation 3, in the program's first library call, RSA_new(), inside the library's initialisation
library finding 3: hang (no exit in 5 s) at allocation 4, 5, in the program's first library call, RSA_new(), inside the library's initialisation
EOF
out=$("$tools/findings-line" "$scratch/some")
want="library findings: 3 (2 hangs, 1 SIGABRT): SIGABRT at allocation 2491; hang at allocation 3; hang at allocation 4, 5; reproducers and reports in $scratch/some/findings/allocation-<point>/, summary in $scratch/some/findings/summary.txt"
if [ "$out" = "$want" ]; then
    echo "ok: findings line: $out"
else
    fail "findings line: got '$out', expected '$want'"
fi

# The finding under the machine's configuration comes first, as written;
# a summary without one adds nothing.
mkdir -p "$scratch/some/findings-configuration" "$scratch/none/findings-configuration"
machine="library finding under this machine's configuration: the library keeps 56 bytes in 1 blocks in use at exit, 1 errors (valgrind) under /etc/ssl/openssl.cnf, as a program that only loads it does; reproducer and report in x/"
echo "$machine" >"$scratch/some/findings-configuration/summary.txt"
: >"$scratch/none/findings-configuration/summary.txt"
out=$("$tools/findings-line" "$scratch/some")
if [ "$out" = "$machine"$'\n'"$want" ]; then
    echo "ok: findings lines with the machine's configuration: $out"
else
    fail "findings lines: got '$out', expected '$machine' and '$want'"
fi
out=$("$tools/findings-line" "$scratch/none") || fail "findings-line failed on an empty configuration summary"
[ -z "$out" ] || fail "findings-line named findings where there are none: $out"
exit "$status"
