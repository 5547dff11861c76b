# selftest_valgrind(VAR): the valgrind program the process tests' valgrind
# twins run under, or "" where they skip: under the sanitizers they would
# measure the sanitizer runtime instead, valgrind cannot run inside
# qemu-user, and a build may leave them to another (SELFTEST_VALGRIND=OFF).
# The program found is cached (VALGRIND_PROGRAM); the choice is not, and is
# made afresh on every configure, so a tree configured with the twins keeps
# them no longer than the options say.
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
