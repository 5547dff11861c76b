# selftest_valgrind(VAR): the valgrind program the process tests' valgrind
# twins run under, or "" where they skip: under the sanitizers they would
# measure the sanitizer runtime instead, valgrind cannot run inside
# qemu-user, and a build may leave them to another (SELFTEST_VALGRIND=OFF).
# The program found stays in the cache (VALGRIND_PROGRAM), so the choice is
# made afresh on every configure: a tree configured with them keeps them no
# longer than the options say.
function(selftest_valgrind var)
  set(program "")
  if(NOT SELFTEST_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND SELFTEST_VALGRIND)
    find_program(VALGRIND_PROGRAM valgrind)
    if(VALGRIND_PROGRAM)
      set(program "${VALGRIND_PROGRAM}")
    endif()
  endif()
  set(${var} "${program}" PARENT_SCOPE)
endfunction()
