#!/bin/bash
# tools/package/package-qa's verdicts, through the whole tool, with stand-ins for
# the QA root (unshare) and for each QA tool in it (blhc, hardening-check,
# piuparts; apt-get and qemu-user for a cross build): each tool's failure is
# a "fail" verdict and fails the run, naming it; a skip is a named skip,
# never a pass; and the QA root failing or writing no verdicts fails it too.
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"
qa_root_possible
package_tree
suite=trixie
out=$scratch/out
export SELFTEST_PACKAGE_DIR=$out
version=1.0-1

# A package as tools/package/package leaves it, and the previous version in the
# cache, one lower, so that none is built. A .deb here is its control
# fields, which the stand-in dpkg-deb reads.
package() {
    rm -rf "$out"
    mkdir -p "$out" "$SELFTEST_CACHE/previous/$suite-$(dpkg --print-architecture)"
    printf 'Version: %s\n' "$version" >"$out/rsa-oaep-selftest_${version}_$1.changes"
    printf 'Version: %s\nArchitecture: %s\nDepends: libc6 (>= 2.34), libssl3t64 (>= 3.0.0)\n' "$version" "$1" \
        >"$out/rsa-oaep-selftest_${version}_$1.deb"
    cp "$out/rsa-oaep-selftest_${version}_$1.deb" "$out/rsa-oaep-selftest-dbgsym_${version}_$1.deb"
    echo "g++ -O2 -c main.cpp" >"$out/$suite.build"
    printf 'Version: %s~previous\n' "$version" \
        >"$SELFTEST_CACHE/previous/$suite-$(dpkg --print-architecture)/rsa-oaep-selftest_$version~previous_amd64.deb"
}

stand_in dpkg-query 'echo 1.0'
# shellcheck disable=SC2016 # the stand-ins' own expansions
{
    stand_in dpkg-deb 'case $1 in
-x) mkdir -p "$3/usr/bin" && printf "#!/bin/sh\n" >"$3/usr/bin/rsa-oaep-selftest" ;;
-f) sed -n "s/^$3: //p" "$2" ;;
esac'
    stand_in dpkg-scanpackages 'printf "Package: rsa-oaep-selftest\nVersion: %s~previous\n" "$(sed -n "s/^Version: //p" ./*.deb | head -n 1 | sed "s/~previous//")"'
    stand_in blhc 'if [ "${BLHC_STATUS:-0}" -ne 0 ]; then echo "LDFLAGS missing (-Wl,-z,now): g++ -o rsa-oaep-selftest main.o"; fi
exit "${BLHC_STATUS:-0}"'
    stand_in hardening-check 'echo "$1:"
echo " Position Independent Executable: yes"
echo " Stack protected: ${HARDENING_STACK:-yes}"
[ "${HARDENING_STACK:-yes}" = yes ]'
    stand_in piuparts 'for a; do case $a in --log-file=*) log=${a#*=} ;; esac; done
{
    [ "${PIUPARTS_UPGRADE:-yes}" = no ] || echo "0m3.0s INFO: Installation, upgrade and purging tests."
    [ "${PIUPARTS_STATUS:-0}" -eq 0 ] || printf "0m2.1s ERROR: FAIL: Package purging left files on system:\n  /etc/rsa-oaep-selftest\n"
} >"$log"
exit "${PIUPARTS_STATUS:-0}"'
    stand_in apt-get 'exit "${APT_STATUS:-0}"'
    stand_in qemu-aarch64 'for i in $(seq "${QEMU_LINES:-3}"); do echo "Encryption/decryption successful!"; done
exit "${QEMU_STATUS:-0}"'
}
printf 'whatever the root said\n' >"$scratch/root.log"

# case | architecture | SELFTEST_QA_SKIP | the stand-ins' settings (ROOTLOG:
# the root's log, whose path may hold spaces) | status | what it must say |
# what it must not say (;-separated)
while IFS='|' read -r case arch skip settings want says never; do
    package "$arch"
    got=0
    read -ra words <<<"$settings"
    words=("${words[@]//ROOTLOG/$scratch/root.log}")
    # shellcheck disable=SC2086 # no architecture word for the host's own
    result=$(env "${words[@]}" SELFTEST_QA_SKIP="$skip" "$tree/tools/package/package-qa" "$suite" ${arch/amd64/} 2>&1) || got=$?
    [ ! -f "$out/qa/verdicts" ] || result+=$'\n'$(awk -F'\t' '{ print "verdict " $1 "=" $2 }' "$out/qa/verdicts")
    expect_row "$case" "$want" "$got" "$result" "$says" "$never"
done <<EOF
every tool passing|amd64|||0|^verdict blhc=pass$;^verdict hardening-check=pass$;^verdict piuparts=pass$;upgrade from $version~previous;done in|=fail;failed its QA
blhc finding a line without the flags|amd64||BLHC_STATUS=4|1|^verdict blhc=fail$;blhc exited 4: .*LDFLAGS missing;package-qa: $suite's package failed its QA|^verdict blhc=pass
blhc finding no compiler line|amd64||BLHC_STATUS=2|1|^verdict blhc=fail$;failed its QA|^verdict blhc=pass
blhc refusing its options|amd64||BLHC_STATUS=1|1|^verdict blhc=fail$;failed its QA|^verdict blhc=pass
hardening-check finding a check off|amd64||HARDENING_STACK=no|1|^verdict hardening-check=fail$;Stack protected: no;failed its QA|^verdict hardening-check=pass
piuparts failing|amd64||PIUPARTS_STATUS=1|1|^verdict piuparts=fail$;piuparts exited 1 .*Package purging left files;failed its QA|^verdict piuparts=pass
piuparts running no upgrade test|amd64||PIUPARTS_UPGRADE=no|1|^verdict piuparts=fail$;no upgrade test run;failed its QA|^verdict piuparts=pass
the QA tools skipped|amd64|blhc hardening-check piuparts||0|^verdict blhc=skip$;^verdict hardening-check=skip$;^verdict piuparts=skip$|=pass;=fail;failed its QA
the upgrade test skipped|amd64|piuparts-upgrade||0|^verdict piuparts=pass$;^verdict piuparts-upgrade=skip$|=fail
the QA root failing|amd64||UNSHARE_LOG=ROOTLOG UNSHARE_STATUS=1|1|the QA root failed on $suite;whatever the root said|done in
the QA root writing no verdicts|amd64||UNSHARE_LOG=ROOTLOG|1|the QA root wrote no verdicts|done in
a cross build under qemu-user|arm64|||0|^verdict run-under-qemu=pass$;^verdict piuparts=skip$|=fail
a cross build whose binary fails under qemu-user|arm64||QEMU_STATUS=1|1|^verdict run-under-qemu=fail$;status 1;failed its QA|run-under-qemu=pass
a cross build printing two lines of three|arm64||QEMU_LINES=2|1|^verdict run-under-qemu=fail$;failed its QA|run-under-qemu=pass
a cross build whose libraries cannot be installed|arm64||APT_STATUS=100|1|^verdict run-under-qemu=fail$;could not be installed here;failed its QA|run-under-qemu=pass
EOF

rm -rf "$out"
got=0
result=$("$tree/tools/package/package-qa" "$suite" 2>&1) || got=$?
expect "no package built" 1 "$got" "$result" "no package for $suite in .*build it first: make package DIST=$suite"
exit "$status"
