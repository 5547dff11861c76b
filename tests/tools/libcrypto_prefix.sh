#!/bin/bash
# tools/host/libcrypto-prefix against made-up prefixes: a usable one gives its
# include directory, library and build tree; every other one is refused,
# naming what is missing.
set -uo pipefail
# shellcheck source=tests/tools/shell_test.sh
. "$(dirname "$0")/shell_test.sh"
expect_args 1 1 "tests/tools/libcrypto_prefix.sh TOOLS   (the tools/ directory)" "$@"
tools=$1
scratch_dir

# make_prefix DIR HEADER_VERSION LIBRARY_VERSION LIBDIR: a prefix whose
# opensslv.h and libcrypto carry those versions (empty: no such file;
# none: the file without a version text).
make_prefix() {
    local dir=$1 header=$2 library=$3 libdir=$4
    mkdir -p "$dir"
    if [ "$header" = none ]; then
        # BoringSSL's: no version text.
        mkdir -p "$dir/include/openssl"
        echo '#define OPENSSL_VERSION_NUMBER 0x1010107f' >"$dir/include/openssl/opensslv.h"
    elif [ -n "$header" ]; then
        mkdir -p "$dir/include/openssl"
        printf '# define OPENSSL_VERSION_TEXT "OpenSSL %s 1 Jul 2025"\n' "$header" >"$dir/include/openssl/opensslv.h"
    fi
    if [ "$library" = none ]; then
        mkdir -p "$dir/$libdir"
        printf '\177ELF...' >"$dir/$libdir/libcrypto.so.3"
    elif [ -n "$library" ]; then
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
    if out=$("$tools/host/libcrypto-prefix" "$dir" 2>&1); then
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
header_version_a_prefix_of_the_library_s|3.0.1|3.0.19|lib|headers and library of different versions
library_version_a_prefix_of_the_header_s|3.0.19|3.0.1|lib|headers and library of different versions
letter_releases|1.1.1w|1.1.1v|lib|headers and library of different versions
library_without_a_version|3.6.3|none|lib|headers and library of different versions
headers_without_a_version|none|3.6.3|lib|ok
EOF

exit "$status"
