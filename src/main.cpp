// rsa-oaep-selftest: checks this machine's libcrypto against the built-in
// RSA-OAEP vectors. Prints one line per vector; exits 0 when all passed.

#include "builtin_vectors.h"
#include "libcrypto_ptr.h"

#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace {

// Reused for every vector.
using buffer = std::array<unsigned char, vector_buffer_size>;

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

// Puts bytes that differ from the message at every position into the
// decryption's output before each decryption: the program cannot tell which
// bytes the library wrote, and a byte it did not write must never pass for
// the message (the buffer still holds the last decryption's message).
void fill_unlike_message(buffer& decrypted)
{
    for (std::size_t i = 0; i < decrypted.size(); ++i) {
        decrypted.at(i) = static_cast<unsigned char>(~test_message.at(i % test_message.size()));
    }
}

// What one vector came to; each outcome has its own line.
enum class outcome { encryption_failed, decryption_failed, matched_stored, round_trip_ok };

// Runs the library over one vector in `key`, a fresh key object.
outcome check_vector(int index, RSA* key, buffers& buf)
{
    const int stored_length = install_test_vector(index, key, buf.stored_ciphertext.data());
    // A key that could not be filled is never handed to the library.
    if (stored_length <= 0) {
        return outcome::encryption_failed;
    }

    const int n = RSA_public_encrypt(message_length, test_message.data(), buf.fresh_ciphertext.data(), key,
                                     RSA_PKCS1_OAEP_PADDING);
    if (n != stored_length) {
        return outcome::encryption_failed;
    }

    fill_unlike_message(buf.decrypted_message);
    int m =
        RSA_private_decrypt(n, buf.fresh_ciphertext.data(), buf.decrypted_message.data(), key, RSA_PKCS1_OAEP_PADDING);
    if (!is_test_message(m, buf.decrypted_message)) {
        return outcome::decryption_failed;
    }

    // Equal only when the random source repeated the seed the stored
    // ciphertext was made with.
    if (std::equal(buf.fresh_ciphertext.begin(), buf.fresh_ciphertext.begin() + stored_length,
                   buf.stored_ciphertext.begin())) {
        return outcome::matched_stored;
    }

    fill_unlike_message(buf.decrypted_message);
    m = RSA_private_decrypt(stored_length, buf.stored_ciphertext.data(), buf.decrypted_message.data(), key,
                            RSA_PKCS1_OAEP_PADDING);
    return is_test_message(m, buf.decrypted_message) ? outcome::round_trip_ok : outcome::decryption_failed;
}

// Prints the vector's line and pushes it out at once: a library that crashes
// later in the run must not take the finished vectors' lines with it, even
// when standard output is a pipe or a file.
void report(int index, outcome result)
{
    switch (result) {
    case outcome::encryption_failed:
        std::fputs("Encryption failed!\n", stdout);
        break;
    case outcome::decryption_failed:
        std::fputs("Decryption failed!\n", stdout);
        break;
    case outcome::matched_stored:
        std::printf("Vector %d passed!\n", index);
        break;
    case outcome::round_trip_ok:
        std::fputs("Encryption/decryption successful!\n", stdout);
        break;
    }
    std::fflush(stdout);
}

// Runs one vector and prints its line before its key object is freed;
// returns whether it passed.
bool run_vector(int index, buffers& buf)
{
    const rsa_ptr key{RSA_new()};
    const outcome result = key ? check_vector(index, key.get(), buf) : outcome::encryption_failed;
    report(index, result);
    return result == outcome::matched_stored || result == outcome::round_trip_ok;
}

int run_self_test()
{
    buffers buf;  // not cleared: the decryption's output is filled before each use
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
