# Thin front end over CMake. `make run` builds and runs the self-test, `make
# test` builds and runs every test; each first installs the Debian packages
# it needs that are missing (tools/host/install-packages; SELFTEST_INSTALL=no
# turns that off). Variants, combinable where it makes sense:
#   LIBCRYPTO=boringssl|wolfssl  Debian's BoringSSL (android-libboringssl-dev)
#                                or wolfSSL's OpenSSL compatibility layer
#                                instead of the system OpenSSL
#   LIBCRYPTO=<prefix>           an OpenSSL installed or built outside the
#                                package manager (a path with a /): its
#                                headers, library and openssl command
#   CC=clang CXX=clang++         clang instead of GCC
#   ARCH=<Debian architecture>   cross-built with Debian's cross compiler
#                                against that architecture's own packages in
#                                a sysroot, run under qemu-user: the host's
#                                release, or with DIST= that release's
#                                compiler, packages and qemu
#   DIST=<suite>                 built and run inside a chroot of a suite of
#                                data/matrix, as its users run it (with its
#                                security and point updates)
#   CROSSCHECK_GO=yes            the Go crypto/rsa cross-check of the vectors
#                                too (golang-go, too heavy for every make
#                                test; CI and make matrix ask for it)
# The build tree is build[-DIST][-LIBCRYPTO][-ARCH][-clang]/, a prefix's
# build-<its path, / as ->/, make upstream's and make mutants'
# build-upstream-DIST/ (BUILD=dir to change it). A tree serves the one
# system that configured it (tools/host/check-build-dir).
LIBCRYPTO ?= openssl
ARCH ?=
DIST ?=
CMAKE_FLAGS ?=
CTEST_FLAGS ?=
CROSSCHECK_GO ?= no
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CLANG := $(if $(findstring clang,$(CC) $(CXX)),clang)

# A LIBCRYPTO with a / is a prefix, checked before anything is installed or
# built (tools/host/libcrypto-prefix): its absolute path, include directory,
# library file and build tree's name.
ifneq ($(findstring /,$(LIBCRYPTO)),)
PREFIX_ERROR := $(shell tools/host/libcrypto-prefix '$(LIBCRYPTO)' 2>&1 >/dev/null)
ifneq ($(PREFIX_ERROR),)
$(error $(PREFIX_ERROR))
endif
ifneq ($(DIST)$(ARCH),)
$(error LIBCRYPTO=$(LIBCRYPTO): a prefix is built against on this system only, without DIST= or ARCH=)
endif
PREFIX_FACTS := $(shell tools/host/libcrypto-prefix '$(LIBCRYPTO)')
PREFIX := $(word 1,$(PREFIX_FACTS))
else ifeq ($(filter $(LIBCRYPTO),openssl boringssl wolfssl),)
$(error LIBCRYPTO is openssl, boringssl, wolfssl or the directory of an OpenSSL installed outside the package manager (a path with a /, e.g. LIBCRYPTO=/opt/openssl or LIBCRYPTO=./openssl-3.6))
endif
MATRIX_SUITES := $(shell tools/matrix/matrix-query suites)
ifneq ($(DIST),)
ifeq ($(filter $(DIST),$(MATRIX_SUITES)),)
$(error DIST=$(DIST): data/matrix has no such suite; it has: $(MATRIX_SUITES))
endif
endif
ifneq ($(ARCH),)
ifneq ($(LIBCRYPTO),openssl)
$(error ARCH builds against that architecture's OpenSSL only)
endif
# One of the release's architectures (DIST's, or the host's release), as
# data/matrix gives them; checked before anything is installed.
ARCH_ERROR := $(shell tools/matrix/matrix-query check $(or $(DIST),$(shell . /etc/os-release && echo "$$VERSION_CODENAME")) $(ARCH) 2>&1 >/dev/null)
ifneq ($(ARCH_ERROR),)
$(error $(ARCH_ERROR))
endif
endif

ifneq ($(PREFIX),)
BUILD ?= $(word 4,$(PREFIX_FACTS))$(if $(CLANG),-clang)
else
# make upstream configures on this system what make test DIST= configures in
# the chroot: a tree of its own.
BUILD ?= build$(if $(filter upstream mutants,$(MAKECMDGOALS)),-upstream)$(if $(DIST),-$(DIST))$(if $(filter-out openssl,$(LIBCRYPTO)),-$(LIBCRYPTO))$(if $(ARCH),-$(ARCH))$(if $(CLANG),-clang)
endif
# Recipes read the build tree's path from the environment, as "$$BUILD":
# whatever characters it holds, make never splits or expands it.
export BUILD

# What the build needs from Debian, by the names of data/packages.
NEEDS := run $(if $(PREFIX),,$(filter-out openssl,$(LIBCRYPTO))) $(CLANG)

ifeq ($(LIBCRYPTO),boringssl)
# The multiarch directory, from the matrix: neither gcc nor dpkg-dev may be
# installed yet when make reads this (a fresh release chroot).
TRIPLET := $(shell tools/matrix/matrix-query arch $$(dpkg --print-architecture) multiarch)
LIBCRYPTO_FLAGS := -DOPENSSL_INCLUDE_DIR=/usr/include/android \
	-DOPENSSL_CRYPTO_LIBRARY=/usr/lib/$(TRIPLET)/android/libcrypto.so
else ifeq ($(LIBCRYPTO),wolfssl)
LIBCRYPTO_FLAGS := -DSELFTEST_WOLFSSL=ON
else ifneq ($(PREFIX),)
# Given on every configure, so a tree configured before takes them too.
LIBCRYPTO_FLAGS := -DSELFTEST_LIBCRYPTO_PREFIX=$(PREFIX) -DOPENSSL_ROOT_DIR=$(PREFIX) \
	-DOPENSSL_INCLUDE_DIR=$(word 2,$(PREFIX_FACTS)) -DOPENSSL_CRYPTO_LIBRARY=$(word 3,$(PREFIX_FACTS))
else
# The system's, also in a tree that was built against a prefix before.
LIBCRYPTO_FLAGS := -DSELFTEST_LIBCRYPTO_PREFIX=
endif
CROSS_FLAGS :=

ifneq ($(ARCH),)
ifneq ($(ARCH),$(shell dpkg --print-architecture))
# In the build tree, by its absolute path (worked out by the shell).
SYSROOT := "$$(realpath -m -- "$$BUILD")/sysroot"
NEEDS += cross cross-$(ARCH)
CROSS_FLAGS := -DCMAKE_TOOLCHAIN_FILE="$$(pwd)/cmake/debian-cross.cmake" \
	-DSELFTEST_ARCH=$(ARCH) -DSELFTEST_SYSROOT=$(SYSROOT)
endif
endif

# make test's: the libraries the tests need, and the vectors' cross-checks
# in a native build (a cross build skips them).
TEST_NEEDS = test $(if $(SYSROOT),,crosscheck $(if $(filter yes,$(CROSSCHECK_GO)),crosscheck-go))

INSTALL_NEEDS = SELFTEST_WHY="make $(or $(MAKECMDGOALS),all)$(if $(DIST), DIST=$(DIST))$(if $(filter-out openssl,$(LIBCRYPTO)), LIBCRYPTO=$(LIBCRYPTO))$(if $(ARCH), ARCH=$(ARCH))$(if $(CLANG), CC=$(CC))" tools/host/install-packages
CONFIGURE = cmake -S . -B "$$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LIBCRYPTO_FLAGS) $(CROSS_FLAGS) $(CMAKE_FLAGS)

.PHONY: all configure build run paths test findings vectors instructions clean

all: build

# DIST= outside its chroot: the same make goal, run inside the chroot
# (tools/release/release-chroot sets SELFTEST_RELEASE there).
ifneq ($(DIST),)
ifneq ($(SELFTEST_RELEASE),$(DIST))
configure build run paths test findings vectors instructions:
	@tools/host/check-build-dir "$$BUILD" inside $(DIST)
	@tools/release/release-chroot $(DIST) --check
	@$(INSTALL_NEEDS) release
	tools/release/release-chroot $(DIST) $(MAKE) --no-print-directory $@ DIST=$(DIST) LIBCRYPTO=$(LIBCRYPTO) \
		$(if $(ARCH),ARCH=$(ARCH)) "BUILD=$$BUILD" JOBS=$(JOBS) $(if $(CLANG),CC=clang CXX=clang++) \
		"CMAKE_FLAGS=$(CMAKE_FLAGS)" "CTEST_FLAGS=$(CTEST_FLAGS)" CROSSCHECK_GO=$(CROSSCHECK_GO)

clean:
	rm -rf "$$BUILD"
else
IN_RELEASE := yes
endif
else
IN_RELEASE := yes
endif

ifeq ($(IN_RELEASE),yes)
# Every run names, once, the libcrypto its programs really load, with its
# version and package, read from a probe built and run like the self-test;
# the line stays in $(BUILD)/libcrypto-loaded.
VERSION_LINE = @tools/host/libcrypto-version "$$BUILD" $(if $(SYSROOT),$(ARCH))
# A tree `make run` makes is configured without the tests, so that it looks
# for none of their dependencies; one `make test` made keeps them. The
# command is shown as it runs, the flag decided quietly before.
RUN_TESTS_FLAG = $(if $(filter run paths,$(MAKECMDGOALS)),test -f "$$BUILD/CMakeCache.txt" || tests=-DSELFTEST_TESTS=OFF;)

# The sysroot first: an architecture the archive here does not serve whole
# fails there (status 3), before the cross compiler is installed.
configure:
	@tools/host/check-build-dir "$$BUILD"
	$(if $(SYSROOT),tools/release/debian-sysroot $(ARCH) $(SYSROOT))
	@$(INSTALL_NEEDS) $(NEEDS)
	@tests=; $(RUN_TESTS_FLAG) echo '$(subst ','\'',$(CONFIGURE))' $$tests; $(CONFIGURE) $$tests

build: configure
	cmake --build "$$BUILD" --parallel $(JOBS)

# Build and run the self-test. A failing self-test makes make fail too (make
# itself exits 2); run the binary directly for its own status, 0 or 1.
run: configure
	cmake --build "$$BUILD" --parallel $(JOBS) --target rsa-oaep-selftest libcrypto_probe
	$(VERSION_LINE)
	$(if $(SYSROOT),cmake --build "$$BUILD" --target run-emulated,"$$BUILD/rsa-oaep-selftest")

# The self-test again under each code path the library offers on this
# processor (its capability masks), one line a path; fails when any fails
# (tools/checks/code-paths).
paths: configure
	cmake --build "$$BUILD" --parallel $(JOBS) --target rsa-oaep-selftest libcrypto_probe
	$(VERSION_LINE)
	tools/checks/code-paths "$$BUILD"

# Build and run every test; the libraries the tests need are required here.
# CTest runs in the build tree, and finding no test there is an error.
test:
	@tools/host/check-build-dir "$$BUILD" tests
	$(if $(SYSROOT),tools/release/debian-sysroot $(ARCH) $(SYSROOT) test)
	@$(INSTALL_NEEDS) $(NEEDS) $(TEST_NEEDS)
	$(CONFIGURE) -DSELFTEST_TESTS=ON
	cmake --build "$$BUILD" --parallel $(JOBS)
	$(VERSION_LINE)
	@$(if $(SYSROOT)$(filter yes,$(CROSSCHECK_GO)),:,command -v go >/dev/null || echo "make test: the Go crypto/rsa \
	cross-check of the vectors skips: golang-go is not installed, and make test installs it only with CROSSCHECK_GO=yes")
	@cd "$$BUILD" && rm -f findings/summary.txt findings/summary.tsv findings/sweep.tsv findings/paths.txt findings/paths.tsv \
		findings-configuration/summary.txt
	tools/host/run-ctest "$$BUILD" --output-on-failure --parallel $(JOBS) $(CTEST_FLAGS); status=$$?; \
		tools/host/findings-line "$$BUILD"; exit $$status

# The allocation sweep alone; it writes each library finding's standalone
# reproducer and report under $(BUILD)/findings/, and fails for one its
# reproducer does not confirm.
findings:
	@tools/host/check-build-dir "$$BUILD" tests
	@$(INSTALL_NEEDS) $(NEEDS) test
	$(if $(SYSROOT),tools/release/debian-sysroot $(ARCH) $(SYSROOT) test)
	$(CONFIGURE) -DSELFTEST_TESTS=ON
	cmake --build "$$BUILD" --parallel $(JOBS)
	$(VERSION_LINE)
	tools/host/run-ctest "$$BUILD" -L sweep --output-on-failure $(CTEST_FLAGS); status=$$?; \
		cat "$$BUILD"/findings/summary.txt 2>/dev/null; exit $$status

# Instructions retired by the self-test and by the plain C reference making
# the same calls (callgrind), on this build's libcrypto.
instructions: run
	@$(INSTALL_NEEDS) $(NEEDS) test
	bench/compare instructions

# Write src/builtin_vectors_data.inc again from the recipe.
vectors: build
	cmake --build "$$BUILD" --target vectors

clean:
	rm -rf "$$BUILD"
endif

# Upstream's OpenSSL of a suite (its source package's .orig tarball, without
# Debian's patches), built on this system into $(BUILD)/prefix, and the test
# suite against it (LIBCRYPTO=<prefix>, in $(BUILD)): a cell of `make matrix`.
.PHONY: upstream
upstream:
	@tools/host/check-build-dir "$$BUILD" upstream $(or $(DIST),$(error make upstream takes DIST=<suite>, whose openssl source package is built))
	@tools/release/release-chroot $(DIST) --check
	@$(INSTALL_NEEDS) release run upstream
	JOBS=$(JOBS) tools/release/upstream-openssl $(or $(DIST),$(error make upstream takes DIST=<suite>, whose openssl source package is built)) "$$BUILD/prefix"
	$(MAKE) --no-print-directory test DIST= ARCH= "LIBCRYPTO=$$(realpath -m -- "$$BUILD")/prefix" "BUILD=$$BUILD" JOBS=$(JOBS) \
		"CMAKE_FLAGS=$(CMAKE_FLAGS)" "CTEST_FLAGS=$(CTEST_FLAGS)"

# What the self-test catches: each bug of tests/mutants/openssl/ put alone
# into the upstream OpenSSL that `make upstream` builds (DIST, or the host's
# release), rebuilt and run with `make run` and `make paths`; the table goes
# into results/mutants.md (tools/checks/mutants, docs/testing.md).
.PHONY: mutants
mutants:
	@tools/host/check-build-dir "$$BUILD" upstream $(PACKAGE_DIST)
	@tools/release/release-chroot $(PACKAGE_DIST) --check
	@$(INSTALL_NEEDS) release run upstream mutants
	JOBS=$(JOBS) tools/release/upstream-openssl $(PACKAGE_DIST) "$$BUILD/prefix"
	JOBS=$(JOBS) tools/checks/mutants "$$BUILD/prefix.src/openssl-$$(cat "$$BUILD/prefix/.upstream-version")" tests/mutants/openssl \
		"$$BUILD/mutants.md"; status=$$?; \
		tools/checks/mutants-report results/mutants.md $(PACKAGE_DIST) "$$BUILD/mutants.md"; exit $$status

# The Debian package of this tree, built with sbuild in a clean chroot of a
# release (DIST, or the host's own; ARCH= cross-builds it) and checked by
# that release's QA tools and its autopkgtest (docs/packaging.md).
PACKAGE_DIST = $(or $(DIST),$(shell . /etc/os-release && echo "$$VERSION_CODENAME"))
.PHONY: package autopkgtest
package:
	JOBS=$(JOBS) tools/package/package $(PACKAGE_DIST) $(ARCH)

autopkgtest:
	tools/package/autopkgtest $(PACKAGE_DIST)

# The package built twice by the release's reprotest, varying all it can.
.PHONY: reprotest
reprotest:
	JOBS=$(JOBS) tools/package/reprotest $(PACKAGE_DIST)

# A signed apt repository of what make package built, tested in fresh roots
# (tools/package/repo; SELFTEST_REPO_KEY= signs with your key).
.PHONY: repo
repo:
	tools/package/repo $(DIST)

# The whole matrix of data/matrix, or the part SUITES= and CELLS= name,
# side by side (SLOTS= cells at a time, JOBS= cores each: 4 unless given),
# into results/results.md.
.PHONY: matrix
matrix:
	@$(INSTALL_NEEDS) release package
	SUITES="$(SUITES)" CELLS="$(CELLS)" SLOTS="$(SLOTS)" $(if $(filter command line,$(origin JOBS)),JOBS=$(JOBS)) \
		tools/matrix/matrix-run

# bench/compare on this machine (and across the libraries whose builds are
# there), its report kept in results/benchmark.md.
.PHONY: bench
# The report is written whatever compare says; make fails when compare did
# (a target missed, a route that does not pass).
BENCH_COMPARE ?= bench/compare
BENCH_REPORT ?= results/benchmark.md
export BENCH_COMPARE BENCH_REPORT
bench: run
	@$(INSTALL_NEEDS) bench
	@mkdir -p "$$(dirname "$$BENCH_REPORT")"
	@status=0; { echo "# Benchmark"; echo; echo "\`make bench\` on $$(date -u +%F): what bench/compare printed."; echo; \
	  "$$BENCH_COMPARE" || status=$$?; \
	  if [ -x build-boringssl/rsa-oaep-selftest ] && [ -x build-wolfssl/rsa-oaep-selftest ]; then \
	    echo; "$$BENCH_COMPARE" libraries || status=$$?; fi; } >"$$BENCH_REPORT.new"; \
	mv "$$BENCH_REPORT.new" "$$BENCH_REPORT"; cat "$$BENCH_REPORT"; \
	[ "$$status" -eq 0 ] || echo "make bench: bench/compare exited with status $$status (above: a target MISSED, or a route that failed); the report is in $$BENCH_REPORT" >&2; \
	exit $$status
