// The built-in vectors and the routine that puts one into a key object.

#include "builtin_vectors.h"
#include "libcrypto_ptr.h"

#include <openssl/bn.h>

#include <algorithm>
#include <memory>

// The vectors' data, written by tools/make_builtin_vectors: public test keys.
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
    const std::array fields = {vector.modulus, vector.publicExponent, vector.privateExponent, vector.prime1,
                               vector.prime2,  vector.exponent1,      vector.exponent2,       vector.coefficient};
    std::array<bn_ptr, fields.size()> bn;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        bn[i] = to_bignum(fields[i]);
        if (!bn[i]) {
            return 0;
        }
    }

    // A setter that fails takes nothing, so ownership passes only after success.
    if (RSA_set0_key(key, bn[0].get(), bn[1].get(), bn[2].get()) != 1) {
        return 0;
    }
    key_took(bn, 0, 2);
    if (RSA_set0_factors(key, bn[3].get(), bn[4].get()) != 1) {
        return 0;
    }
    key_took(bn, 3, 4);
    if (RSA_set0_crt_params(key, bn[5].get(), bn[6].get(), bn[7].get()) != 1) {
        return 0;
    }
    key_took(bn, 5, 7);

    std::ranges::copy(vector.stored_ciphertext, stored_ciphertext);
    return static_cast<int>(vector.stored_ciphertext.size());
}
