// The vectors against Botan's own code. Debian's Botan 2 may hand work to
// OpenSSL: bullseye's does RSA in OpenSSL unless the "base" provider is
// asked for, and takes OpenSSL's hash functions for any it creates by name,
// OAEP's SHA-1 among them. So on Botan 2 the test builds OAEP itself, with
// Botan's SHA_160, over raw RSA from the base provider; Botan 3 has no
// OpenSSL provider, and OAEP(SHA-1) from "base" is its own. The key is
// built from p, q, e, d and n as stored; the seeded encryption draws its
// OAEP seed from a Botan random number generator that gives the recipe's
// seed, and decryption blinds with the system's random source (Botan's
// other generators would hash with OpenSSL too).

#include "crosscheck.h"

#include <botan/bigint.h>
#include <botan/pubkey.h>
#include <botan/rng.h>
#include <botan/rsa.h>
#include <botan/system_rng.h>
#include <botan/version.h>
#if BOTAN_VERSION_MAJOR < 3
#include <botan/eme.h>
#include <botan/oaep.h>
#include <botan/sha160.h>
#endif

#include <memory>
#include <string>

namespace {

using namespace crosscheck;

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

    [[nodiscard]] Botan::RSA_PrivateKey private_key() const
    {
        return {integer(v.prime1), integer(v.prime2), integer(v.publicExponent), integer(v.privateExponent),
                integer(v.modulus)};
    }
    [[nodiscard]] Botan::RSA_PublicKey public_key() const { return {integer(v.modulus), integer(v.publicExponent)}; }

#if BOTAN_VERSION_MAJOR >= 3
    [[nodiscard]] bytes decrypt() const
    {
        Botan::System_RNG rng;
        const Botan::PK_Decryptor_EME decryptor(private_key(), rng, "OAEP(SHA-1)", own_code);
        const auto plain = decryptor.decrypt(v.stored_ciphertext.data(), v.stored_ciphertext.size());
        return {plain.begin(), plain.end()};
    }
    [[nodiscard]] bytes encrypt(Botan::RandomNumberGenerator& seed) const
    {
        const Botan::PK_Encryptor_EME encryptor(public_key(), seed, "OAEP(SHA-1)", own_code);
        return encryptor.encrypt(test_message.data(), test_message.size(), seed);
    }
#else
    // OAEP with Botan's own SHA-1 for the label hash and MGF1.
    static Botan::OAEP oaep()
    {
        return {std::make_unique<Botan::SHA_160>().release()};
    }

    [[nodiscard]] bytes decrypt() const
    {
        Botan::System_RNG rng;
        const Botan::PK_Decryptor_EME raw(private_key(), rng, "Raw", own_code);
        auto em = raw.decrypt(v.stored_ciphertext.data(), v.stored_ciphertext.size());
        // The raw result without its leading zero bytes, put back to the
        // modulus size, the form OAEP decoding takes.
        em.insert(em.begin(), v.stored_ciphertext.size() - em.size(), 0);
        uint8_t valid = 0;
        const Botan::OAEP padding = oaep();
        const auto plain = static_cast<const Botan::EME&>(padding).unpad(valid, em.data(), em.size());
        EXPECT_EQ(valid, 0xff) << "OAEP decoding failed";
        return {plain.begin(), plain.end()};
    }
    [[nodiscard]] bytes encrypt(Botan::RandomNumberGenerator& seed) const
    {
        const Botan::RSA_PublicKey key = public_key();
        const Botan::OAEP padding = oaep();
        // OAEP's size in bits, as Botan's RSA takes it: one under the modulus.
        const auto em = padding.encode(test_message.data(), test_message.size(), key.get_n().bits() - 1, seed);
        const Botan::PK_Encryptor_EME raw(key, seed, "Raw", own_code);
        return raw.encrypt(em, seed);
    }
#endif
};

TEST_P(BotanBase, DecryptsTheStoredCiphertextToTheTestMessage)
{
    EXPECT_EQ(decrypt(), to_bytes(test_message));
}

TEST_P(BotanBase, MakesTheStoredCiphertextAgainFromTheRecipeSeed)
{
    RecipeSeed seed;
    EXPECT_EQ(encrypt(seed), to_bytes(v.stored_ciphertext));
}

INSTANTIATE_TEST_SUITE_P(Each, BotanBase, testing::Range(0, test_vector_count));

}  // namespace
