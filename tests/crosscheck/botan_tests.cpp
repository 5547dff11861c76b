// The vectors against Botan, asked for its own code (the "base" provider):
// Debian's Botan 2 may hand RSA to OpenSSL otherwise, which makes the
// decryption "agree" because OpenSSL did it. The key is built from p, q, e,
// d and n as stored; the seeded encryption draws its OAEP seed from a
// Botan random number generator that gives the recipe's seed.

#include "crosscheck.h"

#include <botan/auto_rng.h>
#include <botan/bigint.h>
#include <botan/pubkey.h>
#include <botan/rng.h>
#include <botan/rsa.h>
#include <botan/version.h>

#include <memory>
#include <string>

namespace {

using namespace crosscheck;

// The name Botan 2's OpenSSL provider takes as OpenSSL's OAEP: with any
// provider but "base" asked for, bullseye's Botan does the RSA in OpenSSL.
constexpr const char* oaep = "OAEP(SHA-1)";
constexpr const char* own_code = "base";

Botan::BigInt integer(std::span<const unsigned char> b)
{
#if BOTAN_VERSION_MAJOR >= 3
    return Botan::BigInt::from_bytes(b);
#else
    return {b.data(), b.size()};
#endif
}

class RecipeSeed final : public Botan::RandomNumberGenerator {
public:
    [[nodiscard]] std::string name() const override { return "the recipe's OAEP seed"; }
    void clear() override {}
    [[nodiscard]] bool is_seeded() const override { return true; }
    [[nodiscard]] bool accepts_input() const override { return false; }
#if BOTAN_VERSION_MAJOR >= 3

private:
    void fill_bytes_with_input(std::span<uint8_t> output, std::span<const uint8_t> /*input*/) override
    {
        if (!output.empty()) {
            give_recipe_seed(output.data(), output.size());
        }
    }
#else
    void randomize(uint8_t* output, size_t length) override
    {
        give_recipe_seed(output, length);
    }
    void add_entropy(const uint8_t* /*input*/, size_t /*length*/) override {}
#endif
};

class BotanBase : public EachVector {
protected:
    void SetUp() override { name_implementation("Botan " + Botan::short_version_string()); }
};

TEST_P(BotanBase, DecryptsTheStoredCiphertextToTheTestMessage)
{
    Botan::AutoSeeded_RNG rng;
    const Botan::RSA_PrivateKey key(integer(v.prime1), integer(v.prime2), integer(v.publicExponent),
                                    integer(v.privateExponent), integer(v.modulus));
    const Botan::PK_Decryptor_EME decryptor(key, rng, oaep, own_code);
    const auto plain = decryptor.decrypt(v.stored_ciphertext.data(), v.stored_ciphertext.size());
    EXPECT_EQ(bytes(plain.begin(), plain.end()), to_bytes(test_message));
}

TEST_P(BotanBase, MakesTheStoredCiphertextAgainFromTheRecipeSeed)
{
    RecipeSeed seed;
    const Botan::RSA_PublicKey key(integer(v.modulus), integer(v.publicExponent));
    const Botan::PK_Encryptor_EME encryptor(key, seed, oaep, own_code);
    EXPECT_EQ(encryptor.encrypt(test_message.data(), test_message.size(), seed), to_bytes(v.stored_ciphertext));
}

INSTANTIATE_TEST_SUITE_P(Each, BotanBase, testing::Range(0, test_vector_count));

}  // namespace
