#!/bin/bash
# tools/host/libcrypto-version's account of the libcrypto a build loads, with a
# stand-in probe (the file and version it reports) and the build's own
# program (what the loader resolves for it, where it runs here): the
# system's library is credited to the package that holds it, by whichever
# of its names the loader gives; a library outside the package manager (a
# prefix, even a copy of the system's file under its name) to no package,
# as built from source; a probe that fails, a build never configured, or a
# program that loads another file than the probe, fail. dpkg-query is the
# real one: the system's packages decide.
# Usage: tests/tools/libcrypto_version.sh SOURCE_DIR BUILD_DIR
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"
# ARCH is a case's own: the make that runs the tests hands its own ARCH= on.
unset ARCH
build=$scratch/build
mkdir -p "$build" "$scratch/prefix/lib"

# owner FILE: "PACKAGE VERSION" of the package that installed FILE, or nothing.
owner() {
    local o
    command -v dpkg-query >/dev/null 2>&1 || return 0
    o=$(dpkg-query -S "$1" 2>/dev/null | sed -n '1s/: .*//p')
    [ -z "$o" ] || echo "${o%%:*} $(dpkg-query -W -f='${Version}' "$o")"
}
# The libcrypto the build's program loads, where the loader here runs it.
program=${build_dir:+$build_dir/rsa-oaep-selftest}
loaded=""
if [ -n "$program" ] && [ -x "$program" ]; then
    loaded=$(LD_TRACE_LOADED_OBJECTS=1 "$program" 2>/dev/null | sed -n 's/.*lib\(crypto\|wolfssl\)[^ ]* => \(\/[^ ]*\) .*/\2/p' | head -n 1)
fi
# A system's libcrypto file and its package, for the cases without the program.
system_library="" system_package=""
for f in /usr/lib/*/libcrypto.so.3 /usr/lib/libcrypto.so.3; do
    system_package=$(owner "$f")
    if [ -n "$system_package" ]; then
        system_library=$f
        break
    fi
done
prefix_library=$scratch/prefix/lib/libcrypto.so.3
if [ -n "$loaded" ]; then
    # A copy of the very file, under its own name, outside any package.
    prefix_library=$scratch/prefix/lib/${loaded##*/}
    cp "$loaded" "$prefix_library"
else
    : >"$prefix_library"
fi

# The probe, as libcrypto-probe.cmd runs it: PROBE_FILE and PROBE_VERSION
# its two lines, PROBE_STATUS its status.
# shellcheck disable=SC2016 # the stand-in's own expansions
stand_in probe 'printf "%s\n%s\n" "$PROBE_FILE" "$PROBE_VERSION"; exit "${PROBE_STATUS:-0}"'
printf '%s\n' "$bin/probe" >"$build/libcrypto-probe.cmd"
version="OpenSSL 3.6.3 1 Jul 2025"

# check CASE PROBE_FILE PROGRAM ("-": none) PROBE_STATUS STATUS
#   LIBCRYPTO_VERSION (the file's line, an extended expression; "-": no file)
#   SAYS NEVER: the verdict; LD_LIBRARY_PATH, ARCH from the environment.
check() {
    local case=$1 file=$2 with=$3 probe_status=$4 want=$5 version_file=$6 says=$7 never=$8 got=0 result
    rm -f "$build/libcrypto-version" "$build/rsa-oaep-selftest"
    [ "$with" = - ] || ln -s "$with" "$build/rsa-oaep-selftest"
    result=$(PROBE_FILE=$file PROBE_VERSION=$version PROBE_STATUS=$probe_status \
        "$source/tools/host/libcrypto-version" "$build" ${ARCH:+"$ARCH"} 2>&1) || got=$?
    result+=$'\n'"libcrypto-version file: $(cat "$build/libcrypto-version" 2>/dev/null || echo -)"
    expect "$case" "$want" "$got" "$result" "$says" "!$never" "^libcrypto-version file: $version_file\$"
}
quoted() { printf '%s\n' "$1" | sed 's/[][\\.*^$+?(){}|]/\\&/g'; }
prefix_name=$(quoted "${prefix_library##*/}")
check "a library in a prefix" "$prefix_library" - 0 0 "$(quoted "$version"), built from source \(.*prefix/lib/$prefix_name\)" \
    "testing .*prefix/lib/$prefix_name, $version, from no package" "from [a-z0-9.+-]+ [0-9]"
check "a probe that fails" "$prefix_library" - 1 1 - "libcrypto-version: .*probe failed: the build's programs cannot load their libcrypto" "testing"
if [ -n "$system_library" ]; then
    check "a system library" "$system_library" - 0 0 "$(quoted "$system_package")" \
        "testing $system_library, $version, from $(quoted "$system_package") " "from no package"
    # The loader's name of it may be /lib's alias on a merged /usr.
    alias=${system_library#/usr}
    if [ "$(readlink -f "$alias")" = "$(readlink -f "$system_library")" ]; then
        check "a system library by its /lib name" "$alias" - 0 0 "$(quoted "$system_package")" \
            "from $(quoted "$system_package") " "from no package"
    fi
else
    echo "left out: a system library: no package here holds a libcrypto.so.3"
fi
if [ -n "$loaded" ]; then
    # dpkg knows it by the path its package installed it at.
    package=""
    for f in "$loaded" "$(readlink -f "$loaded")" "/usr$loaded"; do
        [ -n "$package" ] || package=$(owner "$f")
    done
    check "the program's own library" "$loaded" "$program" 0 0 "$(quoted "${package:-$version, built from source}").*" \
        "testing .*$(quoted "$version"), from $(quoted "${package:-no package}")" "does not load"
    LD_LIBRARY_PATH=$scratch/prefix/lib check "a copy of it in a prefix, loaded by the program" "$prefix_library" "$program" 0 0 \
        "$(quoted "$version"), built from source.*" "testing .*prefix/lib/.*, from no package" "from [a-z0-9.+-]+ [0-9]"
    check "a program that loads another library than the probe" "$prefix_library" "$program" 0 1 - \
        "does not load .*prefix/lib/.*, which libcrypto_probe loads; it loads: .*$(quoted "$(readlink -f "$loaded")")" "testing"
else
    echo "left out: the program's cases: ${program:-no build tree given} does not run here"
fi
# A cross build: the sysroot's library, credited to the package
# tools/release/debian-sysroot resolved.
mkdir -p "$build/sysroot/usr/lib/aarch64-linux-gnu"
: >"$build/sysroot/usr/lib/aarch64-linux-gnu/libcrypto.so.3"
echo "libssl3t64:arm64 3.5.4-1" >"$build/sysroot/.libcrypto"
ARCH=arm64 check "a cross build's sysroot library" /usr/lib/aarch64-linux-gnu/libcrypto.so.3 - 0 0 "libssl3t64:arm64 3\.5\.4-1" \
    "testing /usr/lib/aarch64-linux-gnu/libcrypto.so.3, $version, from libssl3t64:arm64 3.5.4-1 \(.*, arm64\)" "from no package"
rm "$build/libcrypto-probe.cmd"
check "a build never configured" "$prefix_library" - 0 1 - "has no libcrypto-probe.cmd: configure it first" "testing"
exit "$status"
