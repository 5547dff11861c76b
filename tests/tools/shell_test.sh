# shellcheck shell=bash
# Sourced by the shell tests (directly, or through lib.sh): the tools'
# library (expect_args, scratch_dir and the rest), and what each test's
# verdict is made of.
#   status         0 until a case fails; the test exits with it
#   fail WORDS...  "FAIL: WORDS" said, and status set to 1
#   as_users_make  the variables the make running the tests hands its
#                  children (its command line, DIST= and the like) unset,
#                  for a test whose makes stand for a user's own
#   tools_copy FROM DIR  FROM's tools/ and data/ (the lists they read)
#                  copied into DIR, for a tool whose root (its own place)
#                  must be a scratch one
# shellcheck source=tools/lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/lib/common.sh"
status=0
fail() {
    echo "FAIL: $*"
    status=1
}
tools_copy() {
    mkdir -p "$2" && cp -a "$1/tools" "$1/data" "$2/"
}
as_users_make() {
    unset SELFTEST_RELEASE MAKEFLAGS MFLAGS MAKELEVEL BUILD DIST ARCH LIBCRYPTO CMAKE_FLAGS CTEST_FLAGS CROSSCHECK_GO
}
