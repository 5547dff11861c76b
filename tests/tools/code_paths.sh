#!/bin/bash
# tools/checks/code-paths against stand-in builds: a program that fails under one
# capability mask, by default, or dies under one; a library that reads no
# mask; a build run under an emulator; processors with and without the
# features. Each case checks the status (plain and --test), the words, the
# findings file and tools/host/findings-line's line for it.
set -uo pipefail
# shellcheck source=tests/tools/shell_test.sh
. "$(dirname "$0")/shell_test.sh"
expect_args 1 1 "tests/tools/code_paths.sh TOOLS   (the tools/ directory)" "$@"
tools=$1
scratch_dir

mkdir -p "$scratch/cpu"
# The processors: x86 with SHA-NI, AVX2, ADX and BMI2, AVX, SSSE3 and
# AES-NI (no AVX-512); x86 with none of them; arm64 with the SHA and AES
# extensions.
printf 'processor\t: 0\nflags\t\t: fpu sse sse2 ssse3 pclmulqdq aes avx bmi1 avx2 bmi2 adx sha_ni\n' >"$scratch/cpu/x86"
printf 'processor\t: 1\nflags\t\t: fpu sse sse2 ssse3 pclmulqdq aes avx bmi1 avx2 bmi2 adx sha_ni\n' >>"$scratch/cpu/x86"
printf 'processor\t: 0\nflags\t\t: fpu sse sse2\n' >"$scratch/cpu/x86-plain"
printf 'processor\t: 0\nFeatures\t: fp asimd aes pmull sha1 sha2 cpuid\n' >"$scratch/cpu/arm64"

# make_build DIR LIBRARY EMULATED: a build tree whose self-test is a
# stand-in, failing (exit 1, "Decryption failed!" for vector 1) when its
# mask's text holds one of the words of $STANDIN_FAIL ("unset": the default
# path; status0=WORD: the same lines with status 0) and dying of SIGSEGV
# when it holds $STANDIN_CRASH; its libcrypto
# reads the masks (openssl) or not (wolfssl); run under a stand-in emulator
# or natively.
make_build() {
    local dir=$1 library=$2 emulated=$3
    mkdir -p "$dir"
    cat >"$dir/rsa-oaep-selftest" <<'EOF'
#!/bin/bash
ok="Encryption/decryption successful!"
mask=${OPENSSL_ia32cap-${OPENSSL_armcap-unset}}
if [ -n "${STANDIN_CRASH:-}" ] && [[ $mask == *"$STANDIN_CRASH"* ]]; then
    echo "$ok"
    kill -SEGV $$
fi
for f in ${STANDIN_FAIL:-}; do
    code=1
    [[ $f != status0=* ]] || f=${f#status0=} code=0
    if [[ $mask == *"$f"* ]]; then
        printf '%s\n' "$ok" "Decryption failed!" "$ok"
        exit "$code"
    fi
done
printf '%s\n' "$ok" "$ok" "$ok"
EOF
    if [ "$library" = openssl ]; then
        printf '\177ELF...getenv OPENSSL_ia32cap OPENSSL_armcap...' >"$dir/libcrypto.so.3"
        version="OpenSSL 3.0.99 1 Jan 2027"
    else
        printf '\177ELF...wc_InitSha...' >"$dir/libcrypto.so.3"
        version="5.5.4"
    fi
    printf '#!/bin/sh\necho "%s"\necho "%s"\n' "$dir/libcrypto.so.3" "$version" >"$dir/probe"
    # shellcheck disable=SC2016 # the stand-in's own expansions
    printf '#!/bin/sh\ncase $1 in */rsa-oaep-selftest) touch "%s" ;; esac\nexec "$@"\n' "$dir/emulator-used" >"$dir/qemu-stand-in"
    chmod +x "$dir/rsa-oaep-selftest" "$dir/probe" "$dir/qemu-stand-in"
    if [ "$emulated" = yes ]; then
        printf '%s\n%s\n' "$dir/qemu-stand-in" "$dir/probe" >"$dir/libcrypto-probe.cmd"
    else
        printf '%s\n' "$dir/probe" >"$dir/libcrypto-probe.cmd"
    fi
}

# name | processor | library | emulated | STANDIN_FAIL | STANDIN_CRASH | status | --test status | findings | words that must be there (;-separated)
# A long row goes on after a backslash at a line's end (read without -r).
# shellcheck disable=SC2162
while IFS='|' read name cpu library emulated fail_on crash_on want want_test want_findings words; do
    dir=$scratch/$name
    make_build "$dir" "$library" "$emulated"
    # A mask the user's environment holds is none of the paths'.
    out=$(OPENSSL_ia32cap=inherited OPENSSL_armcap=inherited SELFTEST_CPUINFO=$scratch/cpu/$cpu STANDIN_FAIL=$fail_on \
        STANDIN_CRASH=$crash_on "$tools/checks/code-paths" "$dir" 2>&1)
    got=$?
    [ "$got" = "$want" ] || fail "$name: status $got, expected $want: $out"
    IFS=';' read -ra expected <<<"${words//SCRATCH/$scratch}"
    for w in "${expected[@]}"; do
        grep -qF -- "$w" <<<"$out" || fail "$name: no '$w' in: $out"
    done
    found=0
    [ ! -f "$dir/findings/paths.txt" ] || found=$(grep -c '^library finding ' "$dir/findings/paths.txt")
    [ "$found" = "$want_findings" ] || fail "$name: $found findings in $dir/findings/paths.txt, expected $want_findings"
    line=$("$tools/host/findings-line" "$dir")
    if ((want_findings > 0)); then
        [[ $line == "library findings on code paths: $want_findings, failing where the default passes: "*"; listed in $dir/findings/paths.txt" ]] ||
            fail "$name: findings line '$line'"
    else
        [ -z "$line" ] || fail "$name: findings line '$line' where there are none"
    fi
    if [ "$emulated" = yes ] && [ ! -e "$dir/emulator-used" ]; then
        fail "$name: the program did not run under the build's emulator"
    fi
    # --test differs only where a path fails (a passing run is CTest's
    # code_paths itself).
    if [ "$want" != 0 ]; then
        got=0
        out=$(SELFTEST_CPUINFO=$scratch/cpu/$cpu STANDIN_FAIL=$fail_on STANDIN_CRASH=$crash_on "$tools/checks/code-paths" --test "$dir" 2>&1) || got=$?
        [ "$got" = "$want_test" ] || fail "$name --test: status $got, expected $want_test: $out"
    fi
    [ "$status" != 0 ] || echo "ok: $name"
done <<'EOF'
user_mask_ignored|x86|openssl|no|inherited||0|0|0|code-paths: all 8 paths passed
all_pass|x86|openssl|no|||0|0|0|path 1 of 8, default, every feature the processor has: passed;path 2 of 8, without SHA-NI (OPENSSL_ia32cap=~0x0:~0x20000000:~0x0:~0x0:~0x0): passed;\
path 4 of 8, without SHA-NI, AVX2, ADX and BMI2 (OPENSSL_ia32cap=~0x0:~0x20080128:~0x0:~0x0:~0x0): passed;\
path 7 of 8, without SHA-NI, AVX2, ADX and BMI2, AVX, SSSE3, AES-NI and PCLMULQDQ (;\
path 8 of 8, without any feature, plain integer code (OPENSSL_ia32cap=~0xffffffffffffffff:~0xffffffffffffffff:~0xffffffffffffffff:~0xffffffffffffffff:~0xffffffffffffffff): passed;\
code-paths: all 8 paths passed
fails_without_sha_ni|x86|openssl|no|:~0x20000000:||1|0|1|path 2 of 8, without SHA-NI (OPENSSL_ia32cap=~0x0:~0x20000000:~0x0:~0x0:~0x0): failed: exit status 1;\
 it printed: Encryption/decryption successful! | Decryption failed! | Encryption/decryption successful!;\
path 3 of 8, without SHA-NI, AVX2 (OPENSSL_ia32cap=~0x0:~0x20000020:~0x0:~0x0:~0x0): passed;code-paths: library finding 1: exit status 1;\
 it printed: Encryption/decryption successful! | Decryption failed! | Encryption/decryption successful! on the path without SHA-NI (OPENSSL_ia32cap=~0x0:~0x20000000:~0x0:~0x0:~0x0), where the default path passes;\
code-paths: 1 of 8 paths failed where the default passes: library findings
two_lines_of_three_with_status_0|x86|openssl|no|status0=:~0x20000000:||1|0|1|path 2 of 8, without SHA-NI (OPENSSL_ia32cap=~0x0:~0x20000000:~0x0:~0x0:~0x0): failed: exit status 0;\
 it printed: Encryption/decryption successful! | Decryption failed! | Encryption/decryption successful!;code-paths: 1 of 8 paths failed where the default passes
dies_in_integer_code|x86|openssl|no||~0xffffffffffffffff:~0xffff|1|0|1|path 8 of 8, without any feature, plain integer code (OPENSSL_ia32cap=~0xffffffffffffffff:~0xffffffffffffffff:~0xffffffffffffffff:~0xffffffffffffffff:~0xffffffffffffffff): failed: killed by signal 11;\
 it printed: Encryption/decryption successful!;1 of 8 paths failed where the default passes
default_fails|x86|openssl|no|unset||1|1|0|path 1 of 8, default, every feature the processor has: failed: exit status 1;\
code-paths: the default path fails: the self-test fails on this libcrypto whatever the path
default_and_one_path_fail|x86|openssl|no|unset :~0x20000000:||1|1|0|path 1 of 8, default, every feature the processor has: failed;\
path 2 of 8, without SHA-NI (OPENSSL_ia32cap=~0x0:~0x20000000:~0x0:~0x0:~0x0): failed;the default path fails
no_mask_library|x86|wolfssl|no|||0|0|0|code-paths: only the default path: this libcrypto (5.5.4, ;) reads no capability mask: it has no OPENSSL_ia32cap or OPENSSL_armcap;\
path 1 of 1, default: passed;all 1 paths passed
no_mask_library_fails|x86|wolfssl|no|unset||1|1|0|only the default path: this libcrypto;path 1 of 1, default: failed: exit status 1;the default path fails
emulated|x86|openssl|yes|||0|0|0|code-paths: only the default path: it runs under qemu-stand-in, whose emulated processor is not this one;path 1 of 1, default: passed
no_cpuinfo|missing|openssl|no|||0|0|0|code-paths: only the default path: SCRATCH/cpu/missing cannot be read, which names the processor's features (mount /proc);path 1 of 1, default: passed
no_features|x86-plain|openssl|no|||0|0|0|code-paths: only the default path: this processor has none of the features whose code a capability mask turns off;path 1 of 1, default: passed
arm64|arm64|openssl|no|||0|0|0|path 1 of 5, default, every feature the processor has (OPENSSL_armcap=0xbd): passed;\
path 2 of 5, without the SHA extensions (OPENSSL_armcap=0xa5): passed;path 3 of 5, without the SHA extensions, AES and PMULL (OPENSSL_armcap=0x81): passed;\
path 4 of 5, without the SHA extensions, AES and PMULL, Neon (OPENSSL_armcap=0x80): passed;path 5 of 5, without any feature, plain integer code (OPENSSL_armcap=0x0): passed
arm64_fails_without_neon|arm64|openssl|no|0x80||1|0|1|path 4 of 5, without the SHA extensions, AES and PMULL, Neon (OPENSSL_armcap=0x80): failed: exit status 1;library finding 1: exit status 1
EOF

# No build there: the command that makes one.
out=$("$tools/checks/code-paths" "$scratch/nothing" 2>&1)
got=$?
[ "$got" = 2 ] || fail "no build: status $got, expected 2: $out"
grep -qF "holds no built self-test: build it first (make run, or make build)" <<<"$out" || fail "no build: $out"
exit "$status"
