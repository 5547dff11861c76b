// The vectors against Mbed TLS (2.16, 2.28 and 3.6: 3.0 dropped the mode
// argument and moved the padding out of mbedtls_rsa_init). The private key
// is imported as n, e and d alone, and mbedtls_rsa_complete finds the
// primes from them; the seeded encryption draws its OAEP seed through the
// f_rng callback, which gives the recipe's seed.

#include "crosscheck.h"

#include <mbedtls/md.h>
#include <mbedtls/rsa.h>
#include <mbedtls/version.h>

#include <cstring>
#include <random>

namespace {

using namespace crosscheck;

// Mbed TLS's RSA context, freed on every path.
struct rsa_context {
    mbedtls_rsa_context ctx{};
    rsa_context()
    {
#if MBEDTLS_VERSION_MAJOR >= 3
        mbedtls_rsa_init(&ctx);
        // Has to follow mbedtls_rsa_init, which sets the padding back to its default. SHA-1 serves
        // both the label hash and MGF1.
        mbedtls_rsa_set_padding(&ctx, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA1);
#else
        mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA1);
#endif
    }
    ~rsa_context()
    {
        mbedtls_rsa_free(&ctx);
    }
    // A copy would share the context's allocated numbers, and both destructors would free them.
    rsa_context(const rsa_context&) = delete;
    rsa_context& operator=(const rsa_context&) = delete;
};

int recipe_seed(void* /*state*/, unsigned char* output, size_t size)
{
    // Checked here first because give_recipe_seed throws on a wrong size, and an exception must
    // not travel through the C library's frames. The -1 makes the encryption return an error
    // instead.
    if (size != vector_recipe::oaep_seed.size()) {
        return -1;
    }
    give_recipe_seed(output, size);
    return 0;
}

// For the private operation's blinding.
int system_random(void* /*state*/, unsigned char* output, size_t size)
{
    // The bytes only blind the private operation, so the plaintext does not depend on them.
    std::random_device device;
    for (size_t i = 0; i < size; ++i) {
        output[i] = static_cast<unsigned char>(device());
    }
    return 0;
}

class MbedTLS : public EachVector {
protected:
    // The version is that of the headers compiled against, the same one that picks the #if
    // branches below.
    void SetUp() override { name_implementation("Mbed TLS " MBEDTLS_VERSION_STRING); }
};

TEST_P(MbedTLS, DecryptsTheStoredCiphertextToTheTestMessage)
{
    rsa_context key;
    // The order is n, p, q, d, e, so the private exponent comes before the public one. Null with
    // length 0 leaves both primes unset.
    ASSERT_EQ(mbedtls_rsa_import_raw(&key.ctx, v.modulus.data(), v.modulus.size(), nullptr, 0, nullptr, 0,
                                     v.privateExponent.data(), v.privateExponent.size(), v.publicExponent.data(),
                                     v.publicExponent.size()),
              0);
    ASSERT_EQ(mbedtls_rsa_complete(&key.ctx), 0) << "no primes found from n, e and d";
    // As long as the modulus, which is more than OAEP can return: with SHA-1, a 256-byte modulus
    // carries at most 256 - 2 * 20 - 2 = 214 bytes.
    bytes plain(v.stored_ciphertext.size());
    size_t length = 0;
#if MBEDTLS_VERSION_MAJOR >= 3
    // No ciphertext length is passed; the library reads as many bytes as the modulus has.
    const int status = mbedtls_rsa_rsaes_oaep_decrypt(&key.ctx, system_random, nullptr, nullptr, 0, &length,
                                                      v.stored_ciphertext.data(), plain.data(), plain.size());
#else
    const int status = mbedtls_rsa_rsaes_oaep_decrypt(&key.ctx, system_random, nullptr, MBEDTLS_RSA_PRIVATE, nullptr, 0,
                                                      &length, v.stored_ciphertext.data(), plain.data(), plain.size());
#endif
    ASSERT_EQ(status, 0);
    // Drops the unused tail, which would otherwise make the comparison fail.
    plain.resize(length);
    EXPECT_EQ(plain, to_bytes(test_message));
}

TEST_P(MbedTLS, MakesTheStoredCiphertextAgainFromTheRecipeSeed)
{
    rsa_context key;
    ASSERT_EQ(mbedtls_rsa_import_raw(&key.ctx, v.modulus.data(), v.modulus.size(), nullptr, 0, nullptr, 0, nullptr, 0,
                                     v.publicExponent.data(), v.publicExponent.size()),
              0);
    // With only n and e present, this accepts the key as a public one and looks for no primes.
    ASSERT_EQ(mbedtls_rsa_complete(&key.ctx), 0);
    bytes ciphertext(v.stored_ciphertext.size());
#if MBEDTLS_VERSION_MAJOR >= 3
    const int status = mbedtls_rsa_rsaes_oaep_encrypt(&key.ctx, recipe_seed, nullptr, nullptr, 0, test_message.size(),
                                                      test_message.data(), ciphertext.data());
#else
    const int status = mbedtls_rsa_rsaes_oaep_encrypt(&key.ctx, recipe_seed, nullptr, MBEDTLS_RSA_PUBLIC, nullptr, 0,
                                                      test_message.size(), test_message.data(), ciphertext.data());
#endif
    ASSERT_EQ(status, 0);
    // Equality can be asked for because the seed is OAEP's only random input: the same key,
    // message and seed give the same bytes.
    EXPECT_EQ(ciphertext, to_bytes(v.stored_ciphertext));
}

INSTANTIATE_TEST_SUITE_P(Each, MbedTLS, testing::Range(0, test_vector_count));

}  // namespace
