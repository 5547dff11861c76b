#!/bin/bash
# cmake/valgrind.cmake's choice on every configure, in trees configured
# again with other options as a user does (make test CMAKE_FLAGS=...): the
# valgrind found, or none with -DSELFTEST_VALGRIND=OFF or the sanitizers,
# whatever an earlier configure of the same tree found. A stand-in valgrind
# on PATH, in a project of nothing but the choice.
set -uo pipefail
# shellcheck source=tools/lib/common.sh
. "$(dirname "$0")/../../tools/lib/common.sh"
expect_args 1 1 "tests/tools/valgrind_option.sh VALGRIND_CMAKE   (the path of cmake/valgrind.cmake)" "$@"
module=$1
scratch_dir
status=0

mkdir "$scratch/bin" "$scratch/project"
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/valgrind"
chmod +x "$scratch/bin/valgrind"
cat >"$scratch/project/CMakeLists.txt" <<EOF_
cmake_minimum_required(VERSION 3.18)
project(choice NONE)
option(SELFTEST_VALGRIND "" ON)
option(SELFTEST_SANITIZE "" OFF)
include("$module")
selftest_valgrind(program)
message(STATUS "valgrind: [\${program}]")
EOF_

# tree (configured in the order given) | options of this configure |
# valgrind chosen: the stand-in, or none
while IFS='|' read -r tree options want; do
    [ "$want" = stand-in ] && want=$scratch/bin/valgrind || want=""
    read -r -a flags <<<"$options"
    out=$(PATH=$scratch/bin:$PATH cmake -S "$scratch/project" -B "$scratch/$tree" "${flags[@]}" 2>&1)
    got=$(sed -n 's/^-- valgrind: \[\(.*\)\]$/\1/p' <<<"$out")
    if [ "$got" != "$want" ]; then
        echo "FAIL: $tree, configured with '$options': valgrind '$got', expected '$want'; cmake said:"
        printf '%s\n' "$out" | sed 's/^/    /'
        status=1
    else
        echo "ok: $tree, configured with '$options': '${got:-none}'"
    fi
done <<'EOF_'
on_then_off||stand-in
on_then_off|-DSELFTEST_VALGRIND=OFF|none
on_then_off|-DSELFTEST_VALGRIND=ON|stand-in
sanitized_later||stand-in
sanitized_later|-DSELFTEST_SANITIZE=ON|none
off_from_the_start|-DSELFTEST_VALGRIND=OFF|none
off_from_the_start|-DSELFTEST_VALGRIND=ON|stand-in
EOF_
exit "$status"
