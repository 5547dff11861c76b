// rsa-oaep-selftest: checks this machine's libcrypto against the built-in
// RSA-OAEP vectors. Prints one line per vector; exits 0 when all passed.

#include "libcrypto_ptr.h"
#include "test_vectors.h"

#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace {

// Room for moduli up to 2048 bits; reused for every vector, never cleared.
using buffer = std::array<unsigned char, 256>;

struct buffers {
    buffer stored_ciphertext;
    buffer decrypted_message;
    buffer fresh_ciphertext;
};

constexpr int message_length = static_cast<int>(test_message.size());

bool is_test_message(int length, const buffer& decrypted)
{
    return length == message_length && std::equal(test_message.begin(), test_message.end(), decrypted.begin());
}

// Runs one vector and prints its line; returns whether it passed.
bool run_vector(int index, buffers& buf)
{
    const rsa_ptr key{RSA_new()};
    const int stored_length = key ? install_test_vector(index, key.get(), buf.stored_ciphertext.data()) : 0;
    // A key that could not be made or filled is never handed to the library.
    if (stored_length <= 0) {
        std::fputs("Encryption failed!\n", stdout);
        return false;
    }

    const int n = RSA_public_encrypt(message_length, test_message.data(), buf.fresh_ciphertext.data(), key.get(),
                                     RSA_PKCS1_OAEP_PADDING);
    if (n != stored_length) {
        std::fputs("Encryption failed!\n", stdout);
        return false;
    }

    int m = RSA_private_decrypt(n, buf.fresh_ciphertext.data(), buf.decrypted_message.data(), key.get(),
                                RSA_PKCS1_OAEP_PADDING);
    if (!is_test_message(m, buf.decrypted_message)) {
        std::fputs("Decryption failed!\n", stdout);
        return false;
    }

    // Equal only when the random source repeated the seed the stored
    // ciphertext was made with.
    if (std::equal(buf.fresh_ciphertext.begin(), buf.fresh_ciphertext.begin() + stored_length,
                   buf.stored_ciphertext.begin())) {
        std::printf("Vector %d passed!\n", index);
        return true;
    }

    m = RSA_private_decrypt(stored_length, buf.stored_ciphertext.data(), buf.decrypted_message.data(), key.get(),
                            RSA_PKCS1_OAEP_PADDING);
    if (!is_test_message(m, buf.decrypted_message)) {
        std::fputs("Decryption failed!\n", stdout);
        return false;
    }
    std::fputs("Encryption/decryption successful!\n", stdout);
    return true;
}

int run_self_test()
{
    buffers buf;  // deliberately not cleared: each comparison covers only this vector's bytes
    int failed = 0;
    for (int index = 0; index < test_vector_count; ++index) {
        if (!run_vector(index, buf)) {
            failed = 1;
        }
    }
    return failed;
}

}  // namespace

// Arguments and environment are not read.
int main()
{
    return run_self_test();
}
