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

# The architecture's row of the project's matrix (data/matrix): GNU triplet
# of the compiler, multiarch directory, CMake processor, qemu-user program.
set(selftest_matrix "${CMAKE_CURRENT_LIST_DIR}/../data/matrix")
file(STRINGS "${selftest_matrix}" arch_rows REGEX "^arch ")
set(arch_names "")
set(found "")
foreach(row IN LISTS arch_rows)
  string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
  list(GET fields 1 name)
  list(APPEND arch_names ${name})
  if(name STREQUAL SELFTEST_ARCH)
    set(found "${fields}")
  endif()
endforeach()
if(NOT found)
  list(JOIN arch_names " " arch_names)
  message(FATAL_ERROR "SELFTEST_ARCH is one of data/matrix's architectures (${arch_names}), not '${SELFTEST_ARCH}'")
endif()
list(GET found 2 triplet)
list(GET found 3 multiarch)
list(GET found 4 processor)
list(GET found 5 qemu)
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
