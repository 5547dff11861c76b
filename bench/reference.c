/* The plain C reference for the self-test's own cost: a program making the
 * same library calls, in the same order, on the same vectors, with the same
 * output. The self-test should cost no more than this plus a little. (The
 * floor, libcrypto's start-up alone, is floor.c.) */

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <stdio.h>
#include <string.h>

#include "reference_vectors.h"

static int run_vector(int index, unsigned char* stored, unsigned char* decrypted, unsigned char* fresh)
{
    const struct reference_vector* v = &reference_vectors[index];
    RSA* key = RSA_new();
    BIGNUM* bn[reference_component_count];
    int i, n, ok = 0;
    if (key == NULL) {
        puts("Encryption failed!");
        return 0;
    }
    for (i = 0; i < reference_component_count; ++i) {
        bn[i] = BN_bin2bn(v->component[i], v->component_length[i], NULL);
    }
    RSA_set0_key(key, bn[0], bn[1], bn[2]);
    RSA_set0_factors(key, bn[3], bn[4]);
    RSA_set0_crt_params(key, bn[5], bn[6], bn[7]);
    memcpy(stored, v->stored, (size_t)v->stored_length);

    n = RSA_public_encrypt(8, reference_message, fresh, key, RSA_PKCS1_OAEP_PADDING);
    if (n != v->stored_length) {
        puts("Encryption failed!");
    } else if (RSA_private_decrypt(n, fresh, decrypted, key, RSA_PKCS1_OAEP_PADDING) != 8 ||
               memcmp(decrypted, reference_message, 8) != 0) {
        puts("Decryption failed!");
    } else if (memcmp(fresh, stored, (size_t)n) == 0) {
        printf("Vector %d passed!\n", index);
        ok = 1;
    } else if (RSA_private_decrypt(n, stored, decrypted, key, RSA_PKCS1_OAEP_PADDING) != 8 ||
               memcmp(decrypted, reference_message, 8) != 0) {
        puts("Decryption failed!");
    } else {
        puts("Encryption/decryption successful!");
        ok = 1;
    }
    RSA_free(key);
    return ok;
}

int main(void)
{
    unsigned char stored[reference_buffer_size], decrypted[reference_buffer_size], fresh[reference_buffer_size];
    int index, failed = 0;
    for (index = 0; index < reference_vector_count; ++index) {
        if (!run_vector(index, stored, decrypted, fresh)) {
            failed = 1;
        }
    }
    return failed;
}
