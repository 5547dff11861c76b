/* Names the libcrypto a program linked like the self-test loads, and the
 * version that library reports: its file (dladdr) on the first line, the
 * version text on the second. Run by tools/host/libcrypto-version in the
 * environment the self-test runs in, so that LD_LIBRARY_PATH, RUNPATH and
 * an emulator's sysroot count as they do for the self-test. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

#include <openssl/crypto.h>

#if SELFTEST_ON_WOLFSSL
#define VERSION_TEXT() wolfSSL_lib_version()
#define VERSION_SYMBOL "wolfSSL_lib_version"
#else
#define VERSION_TEXT() OpenSSL_version(OPENSSL_VERSION)
#define VERSION_SYMBOL "OpenSSL_version"
#endif

int main(void)
{
    const char* version = VERSION_TEXT();
    Dl_info info;
    void* symbol = dlsym(RTLD_DEFAULT, VERSION_SYMBOL);
    if (symbol == NULL || dladdr(symbol, &info) == 0 || info.dli_fname == NULL) {
        fprintf(stderr, "libcrypto_probe: %s is not in a loaded library\n", VERSION_SYMBOL);
        return 1;
    }
    printf("%s\n%s\n", info.dli_fname, version);
    return 0;
}
