# Cross build for a Debian architecture: Debian's cross compiler for it, its
# own Debian packages unpacked into a sysroot (tools/release/debian-sysroot), and
# qemu-user to run what is built, tests included.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake -DSELFTEST_ARCH=arm64
#         -DSELFTEST_SYSROOT=build-arm64/sysroot ...
#
# The Makefile's ARCH= does all of this.

# Toolchain files are read again for every try_compile: pass the settings on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SELFTEST_ARCH SELFTEST_SYSROOT)

# The architecture's row of the project's matrix (data/matrix), as its
# reader gives it: GNU triplet of the compiler, multiarch directory, CMake
# processor, qemu-user program.
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../tools/matrix/matrix-query" arch "${SELFTEST_ARCH}"
                OUTPUT_VARIABLE arch_fields ERROR_VARIABLE arch_error RESULT_VARIABLE arch_status
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT arch_status EQUAL 0)
  message(FATAL_ERROR "SELFTEST_ARCH=${SELFTEST_ARCH}: ${arch_error}")
endif()
string(REPLACE " " ";" arch_fields "${arch_fields}")
list(GET arch_fields 0 triplet)
list(GET arch_fields 1 multiarch)
list(GET arch_fields 2 processor)
list(GET arch_fields 3 qemu)
if(NOT IS_ABSOLUTE "${SELFTEST_SYSROOT}")
  message(FATAL_ERROR "SELFTEST_SYSROOT must be an absolute path")
endif()

find_program(cross_compiler ${triplet}-g++)
# qemu-user-static's programs where they are installed, else qemu-user's
# (linked statically from trixie on, without the suffix).
find_program(qemu_program NAMES qemu-${qemu}-static qemu-${qemu})
if(NOT cross_compiler OR NOT qemu_program)
  message(FATAL_ERROR "a ${SELFTEST_ARCH} build needs: apt-get install g++-${triplet} qemu-user")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_LIBRARY_ARCHITECTURE ${multiarch})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu_program} -L ${SELFTEST_SYSROOT})

# Headers and libraries from the sysroot (and the cross compiler's own);
# programs such as pkg-config from the host.
set(CMAKE_FIND_ROOT_PATH ${SELFTEST_SYSROOT} /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config's flags are words separated by spaces: a sysroot whose path
# holds one is shown to it through a link in /tmp whose path holds none.
set(pkg_config_sysroot "${SELFTEST_SYSROOT}")
if(SELFTEST_SYSROOT MATCHES " ")
  string(SHA1 tag "${SELFTEST_SYSROOT}")
  string(SUBSTRING "${tag}" 0 16 tag)
  set(pkg_config_sysroot "/tmp/rsa-oaep-selftest-sysroot-${tag}")
  if(NOT IS_SYMLINK "${pkg_config_sysroot}")
    file(CREATE_LINK "${SELFTEST_SYSROOT}" "${pkg_config_sysroot}" SYMBOLIC)
  endif()
endif()
set(ENV{PKG_CONFIG_LIBDIR} ${pkg_config_sysroot}/usr/lib/${multiarch}/pkgconfig:${pkg_config_sysroot}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${pkg_config_sysroot})
# The sysroot's libraries depend on each other (libgcrypt on libgpg-error).
# (Quoted: these flags reach the command line as they stand, and the sysroot
# lies in the build tree, whose path may hold spaces.)
set(rpath_link "\"-Wl,-rpath-link,${SELFTEST_SYSROOT}/usr/lib/${multiarch}:${SELFTEST_SYSROOT}/lib/${multiarch}\"")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${rpath_link}")
# Debian puts each architecture's own headers (openssl/opensslconf.h) in a
# multiarch directory of the include tree.
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${SELFTEST_SYSROOT}/usr/include/${multiarch})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${SELFTEST_SYSROOT}/usr/include/${multiarch})
