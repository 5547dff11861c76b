# Thin front end over CMake. Build tree: build/ (BUILD=dir to change it).
# LIBCRYPTO=boringssl builds against Debian's BoringSSL (android-libboringssl-dev)
# in build-boringssl/, LIBCRYPTO=wolfssl against wolfSSL's OpenSSL compatibility
# layer (libwolfssl-dev) in build-wolfssl/, instead of the system OpenSSL.
LIBCRYPTO ?= openssl
ifeq ($(LIBCRYPTO),boringssl)
TRIPLET := $(shell gcc -print-multiarch)
BUILD ?= build-boringssl
LIBCRYPTO_FLAGS := -DOPENSSL_INCLUDE_DIR=/usr/include/android \
	-DOPENSSL_CRYPTO_LIBRARY=/usr/lib/$(TRIPLET)/android/libcrypto.so
else ifeq ($(LIBCRYPTO),wolfssl)
BUILD ?= build-wolfssl
LIBCRYPTO_FLAGS := -DSELFTEST_WOLFSSL=ON
else ifeq ($(LIBCRYPTO),openssl)
LIBCRYPTO_FLAGS :=
else
$(error LIBCRYPTO is openssl, boringssl or wolfssl)
endif
# ARCH=<Debian architecture> (arm64, s390x, ...) cross-builds with Debian's
# cross compiler in build-<arch>/, against that architecture's own Debian
# packages unpacked into build-<arch>/sysroot, and runs under qemu-user.
ARCH ?=
ifneq ($(ARCH),)
ifneq ($(LIBCRYPTO),openssl)
$(error ARCH builds against that architecture's OpenSSL only)
endif
BUILD ?= build-$(ARCH)
ifneq ($(ARCH),$(shell dpkg --print-architecture))
SYSROOT := $(CURDIR)/$(BUILD)/sysroot
LIBCRYPTO_FLAGS := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/debian-cross.cmake \
	-DSELFTEST_ARCH=$(ARCH) -DSELFTEST_SYSROOT=$(SYSROOT)
endif
endif
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all configure build run test vectors clean

all: build

configure:
	$(if $(SYSROOT),cmake/debian-sysroot $(ARCH) $(SYSROOT))
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LIBCRYPTO_FLAGS) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) --parallel $(JOBS)

# Build and run the self-test. A failing self-test makes make fail too (make
# itself exits 2); run the binary directly for its own status, 0 or 1.
run: configure
	cmake --build $(BUILD) --parallel $(JOBS) --target rsa-oaep-selftest
	$(if $(SYSROOT),cmake --build $(BUILD) --target run-emulated,./$(BUILD)/rsa-oaep-selftest)

# Build and run every test; the test libraries are required here.
test:
	$(if $(SYSROOT),cmake/debian-sysroot $(ARCH) $(SYSROOT) test)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELFTEST_TESTS=ON $(LIBCRYPTO_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) --parallel $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure --parallel $(JOBS)

# Write src/test_vectors_data.inc again from the recipe.
vectors: build
	cmake --build $(BUILD) --target vectors

clean:
	rm -rf $(BUILD)
