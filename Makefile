# Thin front end over CMake. `make run` builds and runs the self-test, `make
# test` builds and runs every test; each first installs the Debian packages
# it needs that are missing (tools/install-packages; SELFTEST_INSTALL=no
# turns that off). Variants, combinable where it makes sense:
#   LIBCRYPTO=boringssl|wolfssl  Debian's BoringSSL (android-libboringssl-dev)
#                                or wolfSSL's OpenSSL compatibility layer
#                                instead of the system OpenSSL
#   CC=clang CXX=clang++         clang instead of GCC
#   ARCH=<Debian architecture>   cross-built with Debian's cross compiler
#                                against that architecture's own packages in
#                                a sysroot, run under qemu-user: the host's
#                                release, or with DIST= that release's
#                                compiler, packages and qemu
#   DIST=<suite>                 built and run inside a chroot of bullseye,
#                                bookworm, trixie, sid or experimental (sid
#                                with experimental's OpenSSL)
# The build tree is build[-DIST][-LIBCRYPTO][-ARCH][-clang]/ (BUILD=dir to
# change it).
LIBCRYPTO ?= openssl
ARCH ?=
DIST ?=
CMAKE_FLAGS ?=
CTEST_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CLANG := $(if $(findstring clang,$(CC) $(CXX)),clang)

ifeq ($(filter $(LIBCRYPTO),openssl boringssl wolfssl),)
$(error LIBCRYPTO is openssl, boringssl or wolfssl)
endif
ifneq ($(DIST),)
ifeq ($(filter $(DIST),bullseye bookworm trixie sid experimental),)
$(error DIST is bullseye, bookworm, trixie, sid or experimental)
endif
endif
ifneq ($(ARCH),)
ifneq ($(LIBCRYPTO),openssl)
$(error ARCH builds against that architecture's OpenSSL only)
endif
# One of the release's architectures (DIST's, or the host's release), as
# tools/matrix gives them; checked before anything is installed.
ARCH_ERROR := $(shell tools/matrix-query check $(or $(DIST),$(shell . /etc/os-release && echo "$$VERSION_CODENAME")) $(ARCH) 2>&1 >/dev/null)
ifneq ($(ARCH_ERROR),)
$(error $(ARCH_ERROR))
endif
endif

BUILD ?= build$(if $(DIST),-$(DIST))$(if $(filter-out openssl,$(LIBCRYPTO)),-$(LIBCRYPTO))$(if $(ARCH),-$(ARCH))$(if $(CLANG),-clang)

# What the build needs from Debian, by the names of tools/packages.
NEEDS := run $(filter-out openssl,$(LIBCRYPTO)) $(CLANG)

ifeq ($(LIBCRYPTO),boringssl)
# The multiarch directory, from dpkg: gcc may not be installed yet when
# make reads this.
TRIPLET := $(shell dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
LIBCRYPTO_FLAGS := -DOPENSSL_INCLUDE_DIR=/usr/include/android \
	-DOPENSSL_CRYPTO_LIBRARY=/usr/lib/$(TRIPLET)/android/libcrypto.so
else ifeq ($(LIBCRYPTO),wolfssl)
LIBCRYPTO_FLAGS := -DSELFTEST_WOLFSSL=ON
else
LIBCRYPTO_FLAGS :=
endif
CROSS_FLAGS :=

ifneq ($(ARCH),)
ifneq ($(ARCH),$(shell dpkg --print-architecture))
SYSROOT := $(CURDIR)/$(BUILD)/sysroot
NEEDS += cross cross-$(ARCH)
CROSS_FLAGS := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/debian-cross.cmake \
	-DSELFTEST_ARCH=$(ARCH) -DSELFTEST_SYSROOT=$(SYSROOT)
endif
endif

INSTALL = SELFTEST_WHY="make $(or $(MAKECMDGOALS),all)$(if $(DIST), DIST=$(DIST))$(if $(filter-out openssl,$(LIBCRYPTO)), LIBCRYPTO=$(LIBCRYPTO))$(if $(ARCH), ARCH=$(ARCH))$(if $(CLANG), CC=$(CC))" tools/install-packages
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LIBCRYPTO_FLAGS) $(CROSS_FLAGS) $(CMAKE_FLAGS)

.PHONY: all configure build run test vectors instructions clean

all: build

# DIST= outside its chroot: the same make goal, run inside the chroot
# (tools/release-chroot sets SELFTEST_RELEASE there).
ifneq ($(DIST),)
ifneq ($(SELFTEST_RELEASE),$(DIST))
configure build run test vectors instructions:
	@$(INSTALL) release
	tools/release-chroot $(DIST) $(MAKE) --no-print-directory $@ DIST=$(DIST) LIBCRYPTO=$(LIBCRYPTO) \
		$(if $(ARCH),ARCH=$(ARCH)) BUILD=$(BUILD) JOBS=$(JOBS) $(if $(CLANG),CC=clang CXX=clang++) \
		"CMAKE_FLAGS=$(CMAKE_FLAGS)" "CTEST_FLAGS=$(CTEST_FLAGS)"

clean:
	rm -rf $(BUILD)
else
IN_RELEASE := yes
endif
else
IN_RELEASE := yes
endif

ifeq ($(IN_RELEASE),yes)
# The sysroot first: an architecture the archive here does not serve whole
# fails there (status 3), before the cross compiler is installed.
configure:
	$(if $(SYSROOT),cmake/debian-sysroot $(ARCH) $(SYSROOT))
	@$(INSTALL) $(NEEDS)
	$(CONFIGURE)

build: configure
	cmake --build $(BUILD) --parallel $(JOBS)

# Build and run the self-test. A failing self-test makes make fail too (make
# itself exits 2); run the binary directly for its own status, 0 or 1.
run: configure
	cmake --build $(BUILD) --parallel $(JOBS) --target rsa-oaep-selftest
	$(if $(SYSROOT),cmake --build $(BUILD) --target run-emulated,./$(BUILD)/rsa-oaep-selftest)

# Build and run every test; the test libraries are required here. CTest
# runs in the build tree, and finding no test there is an error.
test:
	$(if $(SYSROOT),cmake/debian-sysroot $(ARCH) $(SYSROOT) test)
	@$(INSTALL) $(NEEDS) test
	$(CONFIGURE) -DSELFTEST_TESTS=ON
	cmake --build $(BUILD) --parallel $(JOBS)
	tools/run-ctest $(BUILD) --output-on-failure --parallel $(JOBS) $(CTEST_FLAGS)

# Instructions retired by the self-test and by the plain C reference making
# the same calls (callgrind), on this build's libcrypto.
instructions: run
	@$(INSTALL) $(NEEDS) test
	BUILD=$(BUILD) bench/compare instructions

# Write src/builtin_vectors_data.inc again from the recipe.
vectors: build
	cmake --build $(BUILD) --target vectors

clean:
	rm -rf $(BUILD)
endif

# The Debian package of this tree, built with sbuild in a clean chroot of a
# release (DIST, or the host's own) and checked by that release's lintian;
# then its autopkgtest in a fresh testbed of that release.
PACKAGE_DIST = $(or $(DIST),$(shell . /etc/os-release && echo "$$VERSION_CODENAME"))
.PHONY: package autopkgtest
package:
	JOBS=$(JOBS) tools/package $(PACKAGE_DIST)

autopkgtest:
	tools/autopkgtest $(PACKAGE_DIST)
