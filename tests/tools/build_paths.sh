#!/bin/bash
# The paths tools/host/check-build-dir lets through work for the goals, and the
# ones it refuses are refused with the reason, before anything is built:
# - its verdict on each kind of character, in the checkout's path and in
#   the build directory's (a copy of the tools under a checkout of that
#   name);
# - for each class of character it accepts, a copy of the source tree under
#   such a name, built in such a build directory: `make run` (configure,
#   build, the self-test's three lines), `make vectors` (the generator's
#   custom target, writing the committed vectors again), and the custom
#   commands of the test suite and the benchmark (the vectors exported for
#   the Python and Go cross-checks, and for the plain C reference), built
#   and run; the classes side by side.
set -uo pipefail
# shellcheck source=tests/tools/shell_test.sh
. "$(dirname "$0")/shell_test.sh"
expect_args 1 1 "tests/tools/build_paths.sh SOURCE_DIR   (the top of the source tree)" "$@"
source_dir=$(cd "$1" && pwd)
scratch_dir
# The makes below are the user's, not the make that runs the tests (which
# puts its command line, DIST= and the like, into their environment).
as_users_make

# Kind | the characters (printf %b) | in the checkout's path: ok, or the
# reason given | in the build directory's
while IFS='|' read -r kind chars in_checkout in_build; do
    chars=$(printf '%b.' "$chars")
    chars=${chars%.}
    checkout=$scratch/verdict/c${chars}k
    tools_copy "$source_dir" "$checkout"
    for where in checkout build; do
        if [ "$where" = checkout ]; then
            want=$in_checkout
            out=$(cd "$checkout" && tools/host/check-build-dir "$scratch/verdict/build" 2>&1)
        else
            want=$in_build
            out=$(cd "$source_dir" && tools/host/check-build-dir "$scratch/verdict/b${chars}d" 2>&1)
        fi
        got=$?
        if [ "$want" = ok ]; then
            if [ "$got" -ne 0 ] || [ -n "$out" ]; then
                fail "$kind in the $where's path: refused (status $got): $out"
            fi
        elif [ "$got" -ne 2 ] || [[ $out != *"$want"* ]]; then
            fail "$kind in the $where's path: status $got and '$out', expected status 2 naming '$want'"
        elif [ "$where" = build ] && [ -e "$scratch/verdict/b${chars}d" ]; then
            fail "$kind in the build directory's path: refused, but the directory was made"
        fi
    done
    [ "$status" -ne 0 ] || echo "ok: $kind: in the checkout $in_checkout, in the build directory $in_build"
    rm -rf "$checkout"
done <<'EOF'
a space|a b|ok|ok
a tab|a\tb|holds a tab, which the makefiles CMake writes cannot carry|ok
a single quote|it's|ok|ok
parentheses|(1)|ok|ok
shell operators|&!|ok|ok
redirections|<>|ok|holds '<', which CMake refuses in the custom commands' outputs
glob characters|*?{y}|ok|ok
brackets|[x]|holds '[', which CMake's find modules and dependency scanning fail on|holds '[', which CMake's find modules and dependency scanning fail on
others|~%=,@+|ok|ok
non-ASCII|é€|ok|ok
a colon|a:b|holds ':', which make takes for a rule's separator|ok
a newline|a\nb|holds a newline|holds a newline
a semicolon|a;b|holds ';', which CMake takes for a list separator|holds ';', which CMake takes for a list separator
a bar|a\x7cb|which the cross builds take for a separator|which the cross builds take for a separator
a dollar|a$b|holds '$', which the shell treats specially|holds '$', which the shell treats specially
a backquote|a`b|holds '`', which the shell treats specially|holds '`', which the shell treats specially
a double quote|a"b|holds '"', which the shell treats specially|holds '"', which the shell treats specially
a backslash|a\\b|holds '\', which the shell treats specially|holds '\', which the shell treats specially
a hash|a#b|holds '#', which make takes for a comment|holds '#', which make takes for a comment
EOF

# The classes of accepted characters, each a checkout and a build
# directory whose names hold them: the goals built and run there.
# build_and_run CLASS CHECKOUT BUILD: into $scratch/CLASS.log, failing with
# what went wrong.
build_and_run() {
    local class=$1 checkout=$2 build=$3 out
    mkdir -p "$checkout"
    # The source tree as a user's checkout has it, without build trees.
    (cd "$source_dir" && cp -r CMakeLists.txt Makefile cmake src vectors tests tools data bench man "$checkout/") || return 1
    out=$(make --no-print-directory -C "$checkout" run BUILD="$build" SELFTEST_INSTALL=no JOBS=2 2>&1) || {
        echo "make run failed: $(tail -n 5 <<<"$out")"
        return 1
    }
    if [ "$(grep -cE '^(Encryption/decryption successful!|Vector [0-2] passed!)$' <<<"$out")" -ne 3 ]; then
        echo "make run did not print the self-test's three lines: $(tail -n 5 <<<"$out")"
        return 1
    fi
    # shellcheck disable=SC2016 # the words make must not show
    if [[ $out == *'$(test'* ]]; then
        echo "make run showed its shell test: $(grep -F -- "\$(test" <<<"$out")"
        return 1
    fi
    out=$(make --no-print-directory -C "$checkout" vectors BUILD="$build" SELFTEST_INSTALL=no JOBS=2 2>&1) || {
        echo "make vectors failed: $(tail -n 5 <<<"$out")"
        return 1
    }
    cmp -s "$checkout/src/builtin_vectors_data.inc" "$source_dir/src/builtin_vectors_data.inc" || {
        echo "make vectors wrote other vectors"
        return 1
    }
    # The test suite's and the benchmark's custom commands, in the tree
    # configured again with the tests.
    out=$(cd "$checkout" && cmake -S . -B "$build" -DSELFTEST_TESTS=ON 2>&1 &&
        cmake --build "$build" --parallel 2 --target crosscheck_vectors_json reference 2>&1) || {
        echo "the cross-checks' and the reference's vectors failed: $(tail -n 5 <<<"$out")"
        return 1
    }
    [ -s "$build/tests/crosscheck/vectors.json" ] || {
        echo "no vectors.json in $build/tests/crosscheck"
        return 1
    }
    out=$("$build/bench/reference" 2>&1)
    if [ "$(grep -c '^Encryption/decryption successful!$' <<<"$out")" -ne 3 ]; then
        echo "the reference, built on the exported vectors, did not pass them: $out"
        return 1
    fi
}

# Class | characters in both names | more in the checkout's alone | more
# in the build directory's alone (printf %b)
classes=() pids=()
while IFS='|' read -r class chars checkout_only build_only; do
    chars=$(printf '%b.' "$chars")
    chars=${chars%.}
    checkout_only=$(printf '%b.' "$checkout_only")
    build_only=$(printf '%b.' "$build_only")
    checkout="$scratch/check out ${chars}${checkout_only%.}"
    # Inside the checkout, unless the checkout's name holds what a build
    # directory may not.
    build="$checkout/b ${chars}${build_only%.}"
    [ "$checkout_only" = . ] || build="$scratch/b ${chars}${build_only%.}"
    classes+=("$class")
    build_and_run "$class" "$checkout" "$build" >"$scratch/$class.log" 2>&1 &
    pids+=($!)
done <<'EOF'
spaces|a  b||\tc
quotes and parentheses|it's (1)||
other characters|&!*?{y}~%=,@+é|<>|:z
EOF
for i in "${!classes[@]}"; do
    if wait "${pids[$i]}"; then
        echo "ok: ${classes[$i]}: make run, make vectors, the cross-checks' and the reference's vectors"
    else
        fail "${classes[$i]}: $(cat "$scratch/${classes[$i]}.log")"
    fi
done
exit "$status"
