#!/bin/bash
# tools/host/check-build-dir's verdicts: a build directory of any ordinary name
# (spaces, quotes, parentheses) is made and passes; one holding a character
# a tool takes for its own, one outside the checkout where it must lie
# inside, one that is a file or cannot be made, and a checkout whose own
# path holds such a character (a scratch copy of the tools there) each fail
# with status 2, naming the directory and BUILD= to mend it.
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"
checkout=$scratch/checkout
tools_copy "$source" "$checkout"
: >"$checkout/a-file"
mkdir "$scratch/other"
nl=$'\n'

# case | the build directory (in the checkout; OTHER/ another directory; \n
# a newline, BAR a '|') | inside (with the suite its chroot is of) | status | what it must say
while IFS='|' read -r case dir inside want says; do
    dir=${dir/#OTHER\//$scratch/other/}
    [[ $dir == /* ]] || dir=$checkout/$dir
    dir=${dir//\\n/$nl}
    dir=${dir//BAR/|}
    got=0
    result=$(cd "$checkout" && tools/host/check-build-dir "$dir" ${inside:+"$inside" trixie} 2>&1) || got=$?
    if [ "$want" = 0 ] && [ ! -d "$dir" ]; then
        result+=$'\n(no such directory made)'
    fi
    expect "$case" "$want" "$got" "$result" "$says" "!no such directory made"
done <<'EOF'
an ordinary name|build||0|^$
spaces, quotes and parentheses|build it's (a test) & more||0|^$
a build directory outside, where that is fine|OTHER/build||0|^$
a semicolon|build;x||2|build directory .*build;x.* holds ';'.*BUILD=
a vertical bar|buildBARx||2|holds '\|'.*BUILD=
a dollar sign|build$x||2|holds '\$'.*BUILD=
a backquote|build`x||2|holds '`'.*BUILD=
a double quote|build"x||2|holds '"'.*BUILD=
a backslash|build\x||2|holds '\\'.*BUILD=
a hash|build#x||2|holds '#'.*BUILD=
a newline|build\nx||2|holds a newline.*BUILD=
outside the checkout, where it must lie inside|OTHER/inside|inside|2|lies outside the checkout.*BUILD=
a file, not a directory|a-file||2|a-file.* exists but is not a directory.*BUILD=
a directory that cannot be made|a-file/build||2|cannot make or write the build directory .*a-file/build.*BUILD=
EOF

# The checkout's own path holding a ':' (a rule's separator to make) or a ';'.
for bad in 'co:lon' 'semi;colon'; do
    mkdir "$scratch/$bad"
    tools_copy "$checkout" "$scratch/$bad"
    got=0
    result=$("$scratch/$bad/tools/host/check-build-dir" "$scratch/build" 2>&1) || got=$?
    expect "a checkout at a path holding ${bad//[a-z]/}" 2 "$got" "$result" "checkout's path .*$bad"
done
exit "$status"
