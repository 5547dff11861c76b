// The vectors against Crypto++. The private key is built from n, e and d
// alone (Crypto++ factors n from them), so a wrong byte of any of the three
// shows; the seeded encryption draws its OAEP seed from a Crypto++
// RandomNumberGenerator that gives the recipe's seed.

#include "crosscheck.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/integer.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <string>

namespace {

using namespace crosscheck;

CryptoPP::Integer integer(std::span<const unsigned char> b)
{
    return {b.data(), b.size()};
}

class RecipeSeed final : public CryptoPP::RandomNumberGenerator {
public:
    void GenerateBlock(CryptoPP::byte* output, size_t size) override { give_recipe_seed(output, size); }
};

class CryptoPlusPlus : public EachVector {
protected:
    void SetUp() override
    {
        const int version = CryptoPP::LibraryVersion();
        name_implementation("Crypto++ " + std::to_string(version / 100) + "." + std::to_string(version / 10 % 10) +
                            "." + std::to_string(version % 10));
    }
};

TEST_P(CryptoPlusPlus, DecryptsTheStoredCiphertextToTheTestMessage)
{
    CryptoPP::RSA::PrivateKey key;
    key.Initialize(integer(v.modulus), integer(v.publicExponent), integer(v.privateExponent));
    const CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(key);
    CryptoPP::AutoSeededRandomPool rng;
    bytes plain(decryptor.MaxPlaintextLength(v.stored_ciphertext.size()));
    const CryptoPP::DecodingResult result =
        decryptor.Decrypt(rng, v.stored_ciphertext.data(), v.stored_ciphertext.size(), plain.data());
    ASSERT_TRUE(result.isValidCoding);
    plain.resize(result.messageLength);
    EXPECT_EQ(plain, to_bytes(test_message));
}

TEST_P(CryptoPlusPlus, MakesTheStoredCiphertextAgainFromTheRecipeSeed)
{
    CryptoPP::RSA::PublicKey key;
    key.Initialize(integer(v.modulus), integer(v.publicExponent));
    const CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(key);
    RecipeSeed seed;
    bytes ciphertext(encryptor.CiphertextLength(test_message.size()));
    encryptor.Encrypt(seed, test_message.data(), test_message.size(), ciphertext.data());
    EXPECT_EQ(ciphertext, to_bytes(v.stored_ciphertext));
}

INSTANTIATE_TEST_SUITE_P(Each, CryptoPlusPlus, testing::Range(0, test_vector_count));

}  // namespace
