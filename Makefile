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
#   DIST=<suite>                 built and run inside a chroot of a suite of
#                                tools/matrix, as its users run it (with its
#                                security and point updates)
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
MATRIX_SUITES := $(shell tools/matrix-query suites)
ifneq ($(DIST),)
ifeq ($(filter $(DIST),$(MATRIX_SUITES)),)
$(error DIST=$(DIST): tools/matrix has no such suite; it has: $(MATRIX_SUITES))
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

INSTALL_NEEDS = SELFTEST_WHY="make $(or $(MAKECMDGOALS),all)$(if $(DIST), DIST=$(DIST))$(if $(filter-out openssl,$(LIBCRYPTO)), LIBCRYPTO=$(LIBCRYPTO))$(if $(ARCH), ARCH=$(ARCH))$(if $(CLANG), CC=$(CC))" tools/install-packages
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LIBCRYPTO_FLAGS) $(CROSS_FLAGS) $(CMAKE_FLAGS)

.PHONY: all configure build run test findings vectors instructions clean

all: build

# DIST= outside its chroot: the same make goal, run inside the chroot
# (tools/release-chroot sets SELFTEST_RELEASE there).
ifneq ($(DIST),)
ifneq ($(SELFTEST_RELEASE),$(DIST))
configure build run test findings vectors instructions:
	@$(INSTALL_NEEDS) release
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
# In another release's chroot, the libcrypto package under test is named
# once per run (a cross build's: the sysroot's).
VERSION_LINE = $(if $(SELFTEST_RELEASE),@tools/libcrypto-version $(BUILD) $(LIBCRYPTO) $(if $(SYSROOT),$(ARCH)))

# The sysroot first: an architecture the archive here does not serve whole
# fails there (status 3), before the cross compiler is installed.
configure:
	$(if $(SYSROOT),tools/debian-sysroot $(ARCH) $(SYSROOT))
	@$(INSTALL_NEEDS) $(NEEDS)
	$(VERSION_LINE)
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
	$(if $(SYSROOT),tools/debian-sysroot $(ARCH) $(SYSROOT) test)
	@$(INSTALL_NEEDS) $(NEEDS) test
	$(VERSION_LINE)
	$(CONFIGURE) -DSELFTEST_TESTS=ON
	cmake --build $(BUILD) --parallel $(JOBS)
	tools/run-ctest $(BUILD) --output-on-failure --parallel $(JOBS) $(CTEST_FLAGS)

# The allocation sweep alone; it writes each library finding's standalone
# reproducer and report under $(BUILD)/findings/, and fails for one its
# reproducer does not confirm.
findings:
	@$(INSTALL_NEEDS) $(NEEDS) test
	$(VERSION_LINE)
	$(if $(SYSROOT),tools/debian-sysroot $(ARCH) $(SYSROOT) test)
	$(CONFIGURE) -DSELFTEST_TESTS=ON
	cmake --build $(BUILD) --parallel $(JOBS)
	tools/run-ctest $(BUILD) -L sweep --output-on-failure $(CTEST_FLAGS); status=$$?; \
		cat $(BUILD)/findings/summary.txt 2>/dev/null; exit $$status

# Instructions retired by the self-test and by the plain C reference making
# the same calls (callgrind), on this build's libcrypto.
instructions: run
	@$(INSTALL_NEEDS) $(NEEDS) test
	BUILD=$(BUILD) bench/compare instructions

# Write src/builtin_vectors_data.inc again from the recipe.
vectors: build
	cmake --build $(BUILD) --target vectors

clean:
	rm -rf $(BUILD)
endif

# The Debian package of this tree, built with sbuild in a clean chroot of a
# release (DIST, or the host's own; ARCH= cross-builds it) and checked by
# that release's QA tools and its autopkgtest (docs/packaging.md).
PACKAGE_DIST = $(or $(DIST),$(shell . /etc/os-release && echo "$$VERSION_CODENAME"))
.PHONY: package autopkgtest
package:
	JOBS=$(JOBS) tools/package $(PACKAGE_DIST) $(ARCH)

autopkgtest:
	tools/autopkgtest $(PACKAGE_DIST)

# The package built twice by the release's reprotest, varying all it can.
.PHONY: reprotest
reprotest:
	JOBS=$(JOBS) tools/reprotest $(PACKAGE_DIST)

# A signed apt repository of what make package built, tested in fresh roots
# (tools/repo; SELFTEST_REPO_KEY= signs with your key).
.PHONY: repo
repo:
	tools/repo $(DIST)

# The whole matrix of tools/matrix, or the part SUITES= and CELLS= name,
# side by side (SLOTS= cells at a time, JOBS= cores each: 4 unless given),
# into docs/results.md.
.PHONY: matrix
matrix:
	@$(INSTALL_NEEDS) release package
	SUITES="$(SUITES)" CELLS="$(CELLS)" SLOTS="$(SLOTS)" $(if $(filter command line,$(origin JOBS)),JOBS=$(JOBS)) \
		tools/matrix-run

# bench/compare on this machine (and across the libraries whose builds are
# there), its report kept in docs/benchmark.md.
.PHONY: bench
bench: run
	@$(INSTALL_NEEDS) bench
	@mkdir -p docs
	{ echo "# Benchmark"; echo; echo "\`make bench\` on $$(date -u +%F): what bench/compare printed."; echo; \
	  BUILD=$(BUILD) bench/compare || true; \
	  if [ -x build-boringssl/rsa-oaep-selftest ] && [ -x build-wolfssl/rsa-oaep-selftest ]; then \
	    echo; bench/compare libraries || true; fi; } >docs/benchmark.md.new
	mv docs/benchmark.md.new docs/benchmark.md
	cat docs/benchmark.md
