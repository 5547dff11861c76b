/* The least any libcrypto self-test can cost: start, initialise libcrypto
 * (with its configuration, as a first RSA call would), exit. */

#include <openssl/crypto.h>

#include <stddef.h>

int main(void)
{
    return OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, NULL) == 1 ? 0 : 1;
}
