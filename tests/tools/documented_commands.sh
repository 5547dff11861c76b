#!/bin/bash
# Every make command README.md and docs/*.md show in their ```sh blocks
# names a goal the Makefile has, with variables the Makefile or the tools
# read, and values the Makefile takes: each is read by make itself (its
# database printed with -p, the goal looked up there, nothing built or run
# but what make evaluates as it reads the Makefile), so that a page and
# the Makefile cannot drift apart unseen. A placeholder value (<suite>) is
# given one the matrix has; a prefix that is not on this machine is not
# read.
set -uo pipefail
# shellcheck source=tests/tools/shell_test.sh
. "$(dirname "$0")/shell_test.sh"
expect_args 1 1 "tests/tools/documented_commands.sh SOURCE_DIR   (the top of the source tree)" "$@"
source_dir=$(cd "$1" && pwd)
scratch_dir
as_users_make
# A goal of its own, which does nothing, to read the database with.
printf 'documented-commands-noop: ; @:\n' >"$scratch/noop.mk"
suite=$(matrix_suites | cut -d' ' -f1)

# The make commands of the pages' sh blocks: FILE<TAB>COMMAND, one a
# command (a line's commands split at && and ;, comments dropped).
(cd "$source_dir" && for page in README.md docs/*.md; do
    awk -v page="$page" '/^```sh/ { on = 1; next } /^```/ { on = 0 } on {
        sub(/[ \t]+#.*/, "")
        gsub(/<[^>]*>/, "PLACEHOLDER")
        n = split($0, part, /(&&|;)/)
        # A line of make commands (VAR=value make ...: the environment is
        # part of the command), not a line of another program that runs make.
        for (i = 1; i <= n; i++) {
            c = part[i]; gsub(/^[ \t]+|[ \t]+$/, "", c)
            if (c !~ /^([A-Z_]+=[^ ]* )*make( |$)/) {
                if (i == 1) break
                continue
            }
            print page "\t" c
        }
    }' "$page"
done) >"$scratch/commands"
[ -s "$scratch/commands" ] || fail "no make command found in the pages' sh blocks"

count=0
while IFS=$'\t' read -r page command; do
    count=$((count + 1))
    # The words as the shell splits them (the pages quote as a shell does).
    eval "words=($command)" 2>/dev/null || {
        fail "$page: \`$command\`: not a shell command"
        continue
    }
    goals=() vars=() read_it=yes
    for w in "${words[@]}"; do
        case $w in
        make) ;;
        *=*)
            name=${w%%=*} value=${w#*=}
            grep -qw -- "$name" "$source_dir/Makefile" "$source_dir"/tools/*/* "$source_dir/bench/compare" 2>/dev/null ||
                fail "$page: \`$command\`: $name is read by neither the Makefile nor the tools"
            case $value in
            PLACEHOLDER) if [ "$name" = DIST ]; then value=$suite; else read_it=""; fi ;;
            */*) [ "$name" != LIBCRYPTO ] || [ -d "$value" ] || read_it="" ;;
            esac
            vars+=("$name=$value")
            ;;
        -*) fail "$page: \`$command\`: an option, $w, where the pages give goals and variables" ;;
        *) goals+=("$w") ;;
        esac
    done
    ((${#goals[@]} > 0)) || goals=(all)
    # The prefix's own check needs the prefix; the goal is looked up all the
    # same, with make's defaults.
    [ -n "$read_it" ] || vars=()
    # An ARCH= without DIST= is the host's release's: where this release has
    # no such architecture (a test run in bullseye's chroot, say), it is read
    # as for a release of the matrix that has it.
    arch=$(printf '%s\n' "${vars[@]}" | sed -n 's/^ARCH=//p')
    if [ -n "$arch" ] && ! printf '%s\n' "${vars[@]}" | grep -q '^DIST=' &&
        ! "$source_dir/tools/matrix/matrix-query" check "$(this_release)" "$arch" >/dev/null 2>&1; then
        for other in $(matrix_suites); do
            if "$source_dir/tools/matrix/matrix-query" check "$other" "$arch" >/dev/null 2>&1; then
                vars+=("DIST=$other")
                break
            fi
        done
    fi
    # -q: 1 when the goal would be made, 2 when make stops.
    db=$(cd "$source_dir" && make -pq -f Makefile -f "$scratch/noop.mk" "${vars[@]}" documented-commands-noop 2>&1)
    if (($? > 1)); then
        fail "$page: \`$command\`: make refuses it: $(grep -m1 -E 'Makefile:|\*\*\*' <<<"$db")"
        continue
    fi
    for goal in "${goals[@]}"; do
        grep -q "^$goal:" <<<"$db" || fail "$page: \`$command\`: the Makefile has no goal '$goal'${vars[*]:+ with ${vars[*]}}"
    done
done <"$scratch/commands"
[ "$status" -ne 0 ] || echo "ok: the $count make commands of README.md and docs/*.md name goals and variables the Makefile has"
exit "$status"
