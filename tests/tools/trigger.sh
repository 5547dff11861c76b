#!/bin/bash
# The package's dpkg trigger (debian/rsa-oaep-selftest.postinst) without
# dpkg or root: a copy of the postinst whose program and settings paths are
# a scratch directory's, run as dpkg runs it ("triggered LIBRARY"), with a
# stand-in program that passes, fails, is killed, hangs or does not start,
# and a stand-in logger standing for the system log. Whatever the program
# does the script exits 0; a passing library is said in one line, and every
# failure is said as a warning on standard error and to the system log,
# never as a pass.
# shellcheck source=tests/tools/lib.sh
. "$(dirname "$0")/lib.sh"

postinst=$scratch/postinst
program=$scratch/rsa-oaep-selftest
settings=$scratch/default
library=$scratch/libcrypto.so.3
log=$scratch/syslog
ran=$scratch/ran
: >"$library"
# The two paths replaced, each exactly once, as the shell's single-quoted
# words (the scratch directory's path may hold spaces); sed's & and | and
# backslashes in them escaped.
quoted() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
for_sed() { printf '%s' "$1" | sed 's/[&|\\]/\\&/g'; }
program_line="program=$(quoted "$program")" settings_line="settings=$(quoted "$settings")"
sed -e "s|^program=/usr/bin/rsa-oaep-selftest\$|$(for_sed "$program_line")|" \
    -e "s|^settings=/etc/default/rsa-oaep-selftest\$|$(for_sed "$settings_line")|" \
    "$source/debian/rsa-oaep-selftest.postinst" >"$postinst"
if [ "$(grep -cxF -e "$program_line" -e "$settings_line" "$postinst")" -ne 2 ]; then
    echo "FAIL: the postinst no longer sets program= and settings= as this test replaces them"
    exit 1
fi

# The program: its lines and status from PROGRAM_DOES (pass, fail, signal,
# hang, no-start), and a mark that it ran.
cat >"$program" <<EOF
#!/bin/sh
: >"$ran"
EOF
cat >>"$program" <<'EOF'
case $PROGRAM_DOES in
pass) echo "Encryption/decryption successful!"; exit 0 ;;
fail) echo "Decryption failed!"; exit 1 ;;
signal) kill -SEGV $$ ;;
hang) sleep 30 ;;
no-start) exit 127 ;;
esac
EOF
chmod +x "$program"
# The system log: what logger was given, and its status from LOGGER_STATUS.
# shellcheck disable=SC2016 # the stand-in's own expansions
stand_in logger "{ echo \"logger \$*\"; cat; } >>'$log'; exit \"\${LOGGER_STATUS:-0}\""

# case | program does | settings file ("-": none) | logger status | library ("-": removed) | status | what it must say | what it must not say (;-separated)
while IFS='|' read -r case does file logger lib want says never; do
    rm -f "$log" "$ran" "$settings"
    [ "$file" = - ] || printf '%b' "$file" >"$settings"
    if [ "$lib" = - ]; then lib=$scratch/removed; else lib=$library; fi
    got=0
    out=$(PROGRAM_DOES=$does LOGGER_STATUS=$logger timeout 20 sh "$postinst" triggered "$lib" 2>&1 &&
        { [ ! -e "$ran" ] || echo "(the program ran)"; } && { [ ! -e "$log" ] || sed 's/^/syslog: /' "$log"; }) || got=$?
    expect_row "$case" "$want" "$got" "$out" "$says" "$never"
done <<'EOF'
passing library|pass|-|0|x|0|^rsa-oaep-selftest: .*libcrypto.so.3 passed the RSA-OAEP self-test$|WARNING;^syslog
failing library|fail|-|0|x|0|^rsa-oaep-selftest: WARNING: .*libcrypto.so.3 failed the RSA-OAEP self-test \(exit status 1\)\.$;^Decryption failed!$;^syslog: logger .*--tag rsa-oaep-selftest .*user.warning;^syslog: WARNING: .* failed the RSA-OAEP self-test;^syslog: Decryption failed!$|passed
library killed by a signal|signal|-|0|x|0|WARNING: .* failed the RSA-OAEP self-test \(killed by signal 11\);^syslog: WARNING|passed
hanging library, stopped at the limit|hang|TIME_LIMIT=1\n|0|x|0|WARNING: the RSA-OAEP self-test of .* did not finish within 1 seconds;^syslog: WARNING|passed
program that does not start|no-start|-|0|x|0|WARNING: .* could not be tested: .* did not start \(exit status 127\);^syslog: WARNING|passed
system log refusing the warning|fail|-|1|x|0|WARNING: .* failed the RSA-OAEP self-test;^rsa-oaep-selftest: the warning could not be written to the system log$|passed
turned off|fail|RUN_ON_LIBRARY_UPGRADE=no\n|0|x|0||the program ran;WARNING;passed
a settings file that cannot be read|fail|RUN_ON_LIBRARY_UPGRADE=(\n|0|x|0|could not be read; running the self-test with the defaults;WARNING: .* failed the RSA-OAEP self-test|passed
a time limit that is no number|pass|TIME_LIMIT=soon\n|0|x|0|TIME_LIMIT .* is not a whole number of seconds \('soon'\); using 60;passed the RSA-OAEP self-test|WARNING
the library removed|fail|-|0|-|0|^rsa-oaep-selftest: .* was removed; nothing was tested$|the program ran;WARNING;passed
EOF

# Without the program the trigger does nothing; dpkg's other calls pass
# through, an unknown one is refused.
mv "$program" "$program.away"
got=0
out=$(PROGRAM_DOES=fail sh "$postinst" triggered "$library" 2>&1) || got=$?
expect "the program not installed" 0 "$got" "$out" '^$'
mv "$program.away" "$program"
for action in configure abort-upgrade abort-remove abort-deconfigure; do
    got=0
    out=$(PROGRAM_DOES=fail sh "$postinst" "$action" 2>&1) || got=$?
    expect "postinst $action" 0 "$got" "$out" '^$'
done
got=0
out=$(sh "$postinst" no-such-action 2>&1) || got=$?
expect "postinst no-such-action" 1 "$got" "$out" "unknown argument 'no-such-action'"
exit "$status"
