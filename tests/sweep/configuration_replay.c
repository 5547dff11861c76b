/* Loads a libcrypto configuration, and nothing else: no key, no RSA call.
 *
 * It shows what the library alone keeps or breaks under the configuration
 * written in below (the one rsa-oaep-selftest ran under on the machine the
 * report names): it has libcrypto load it as a program's first use of the
 * library does, then exits. A library that frees what it made leaves
 * nothing in use at exit.
 *
 * Build and run:  cc -o reproducer reproducer.c -lcrypto &&
 *                 valgrind --leak-check=full --show-leak-kinds=all ./reproducer */
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* @CONFIGURATION@ */

int main(int argc, char** argv)
{
    (void)argc;
    use_the_runs_configuration(argv[0]);
    if (!OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, NULL)) {
        fputs("the library did not load the configuration:\n", stderr);
        ERR_print_errors_fp(stderr);
        return 1;
    }
    puts("the library loaded the configuration");
    return 0;
}
