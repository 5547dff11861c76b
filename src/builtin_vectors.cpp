// The built-in vectors and the routine that puts one into a key object.

#include "builtin_vectors.h"
#include "libcrypto_ptr.h"

#include <openssl/bn.h>

#include <algorithm>
#include <memory>

// The vectors' data, written by vectors/make_builtin_vectors: public test keys.
#include "builtin_vectors_data.inc"

namespace {

bn_ptr to_bignum(std::span<const unsigned char> bytes)
{
    return bn_ptr{BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)};
}

}  // namespace

int install_test_vector(int index, RSA* key, unsigned char* stored_ciphertext)
{
    if (index < 0 || index >= test_vector_count || key == nullptr) {
        return 0;
    }
    const test_vector& vector = test_vectors[static_cast<std::size_t>(index)];

    // Converted in the key's field order; a failed conversion would leave the
    // library a key with a missing component, so it ends the installation.
    std::array<bn_ptr, key_components.size()> bn;
    for (std::size_t i = 0; i < key_components.size(); ++i) {
        bn[i] = to_bignum(vector.*key_components[i].bytes);
        if (!bn[i]) {
            return 0;
        }
    }
    if (!set_key_components(key, bn)) {
        return 0;
    }

    std::ranges::copy(vector.stored_ciphertext, stored_ciphertext);
    return static_cast<int>(vector.stored_ciphertext.size());
}
