// The vectors against a second, independent RSA-OAEP implementation,
// libgcrypt: it decrypts every stored ciphertext to the test message, its
// own ciphertexts decrypt under the key as the installer builds it, and with
// the recipe's seed it makes the stored ciphertexts again, byte for byte.

#include "builtin_vectors.h"
#include "libcrypto_ptr.h"
#include "library_deleter.h"
#include "recipe.h"

#include <gcrypt.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <vector>

namespace {

using sexp_ptr = std::unique_ptr<gcry_sexp, library_deleter<gcry_sexp_release>>;
using mpi_ptr = std::unique_ptr<gcry_mpi, library_deleter<gcry_mpi_release>>;
using bytes = std::vector<unsigned char>;

// Each test gets an index into test_vectors as its parameter. The helpers build S-expressions from
// that vector, pass them to libgcrypt and hand back plain bytes, so the tests compare whole
// vectors, length included.
class Gcrypt : public testing::TestWithParam<int> {
protected:
    // gcry_check_version sets libgcrypt up and has to come before its other calls. The settings
    // follow it, and INITIALIZATION_FINISHED comes last, because it declares the set-up complete.
    static void SetUpTestSuite()
    {
        ASSERT_NE(gcry_check_version(nullptr), nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }

    // Named as the other cross-checks name theirs, for the matrix's record.
    void SetUp() override
    {
        std::cout << "cross-check implementation: libgcrypt " << gcry_check_version(nullptr) << "\n";
    }

    // Bound when the fixture is constructed, once per test. at() throws for an index outside the
    // table instead of reading past it.
    const test_vector& v = test_vectors.at(static_cast<std::size_t>(GetParam()));

    // libgcrypt's key from n, e and d alone: no CRT, nothing shared with
    // the way libcrypto uses the key.
    [[nodiscard]] sexp_ptr private_key() const
    {
        // Every %b takes two arguments, an int length and then a pointer. The casts matter because
        // the arguments are variadic: a size_t would not be converted to the int that is read.
        gcry_sexp_t key = nullptr;
        const gcry_error_t err = gcry_sexp_build(&key, nullptr, "(private-key (rsa (n %b) (e %b) (d %b)))",
                                                 static_cast<int>(v.modulus.size()), v.modulus.data(),
                                                 static_cast<int>(v.publicExponent.size()), v.publicExponent.data(),
                                                 static_cast<int>(v.privateExponent.size()), v.privateExponent.data());
        // EXPECT and not ASSERT, here and in the other helpers that return a value: ASSERT's bare
        // return only compiles in a void function.
        EXPECT_EQ(err, 0U) << gcry_strerror(err);
        return sexp_ptr{key};
    }

    [[nodiscard]] sexp_ptr public_key() const
    {
        gcry_sexp_t key = nullptr;
        const gcry_error_t err =
            gcry_sexp_build(&key, nullptr, "(public-key (rsa (n %b) (e %b)))", static_cast<int>(v.modulus.size()),
                            v.modulus.data(), static_cast<int>(v.publicExponent.size()), v.publicExponent.data());
        EXPECT_EQ(err, 0U) << gcry_strerror(err);
        return sexp_ptr{key};
    }

    [[nodiscard]] bytes decrypt(std::span<const unsigned char> ciphertext) const
    {
        // The oaep flag makes libgcrypt take the padding off itself, so what comes back is the
        // message and not the padded block. The hash has to be the one the ciphertext was made
        // with, here SHA-1.
        gcry_sexp_t data = nullptr;
        EXPECT_EQ(gcry_sexp_build(&data, nullptr, "(enc-val (flags oaep) (hash-algo sha1) (rsa (a %b)))",
                                  static_cast<int>(ciphertext.size()), ciphertext.data()),
                  0U);
        const sexp_ptr in{data};
        gcry_sexp_t plain = nullptr;
        // The temporary key lives until the end of this full expression, so it outlasts the call
        // that uses it.
        const gcry_error_t err = gcry_pk_decrypt(&plain, in.get(), private_key().get());
        EXPECT_EQ(err, 0U) << gcry_strerror(err);
        const sexp_ptr out{plain};
        const sexp_ptr value{gcry_sexp_find_token(out.get(), "value", 0)};
        // With no value in the answer the result is empty, which fails the caller's comparison
        // instead of reading through a null pointer.
        if (!value) {
            return {};
        }
        std::size_t length = 0;
        // Element 0 of the list is the token "value" itself, element 1 its data. The pointer leads
        // into that list, so the bytes are copied out before the list is released on return.
        const char* p = gcry_sexp_nth_data(value.get(), 1, &length);
        return {p, p + length};
    }

    // OAEP encryption of the test message; with `seed`, OAEP uses it.
    [[nodiscard]] bytes encrypt(const unsigned char* seed) const
    {
        // The length given for the seed is that of the recipe's seed, so a non-null `seed` must
        // point to at least that many bytes. With null, libgcrypt draws a random one.
        gcry_sexp_t data = nullptr;
        const int message_size = static_cast<int>(test_message.size());
        const gcry_error_t built =
            seed == nullptr
                ? gcry_sexp_build(&data, nullptr, "(data (flags oaep) (hash-algo sha1) (value %b))", message_size,
                                  test_message.data())
                : gcry_sexp_build(&data, nullptr,
                                  "(data (flags oaep) (hash-algo sha1) (value %b) (random-override %b))", message_size,
                                  test_message.data(), static_cast<int>(vector_recipe::oaep_seed.size()), seed);
        EXPECT_EQ(built, 0U);
        const sexp_ptr in{data};
        gcry_sexp_t enc = nullptr;
        const gcry_error_t err = gcry_pk_encrypt(&enc, in.get(), public_key().get());
        EXPECT_EQ(err, 0U) << gcry_strerror(err);
        const sexp_ptr out{enc};
        const sexp_ptr a{gcry_sexp_find_token(out.get(), "a", 0)};
        // The ciphertext comes back as a number, in element 1 of the "a" list, so any leading zero
        // bytes it had are gone.
        const mpi_ptr m{gcry_sexp_nth_mpi(a.get(), 1, GCRYMPI_FMT_USG)};
        // Left-padded to the modulus size, as RSA ciphertexts are sent.
        const std::size_t k = v.stored_ciphertext.size();
        // The number is printed at the front of k bytes, then shifted right. With k = 64 and 62
        // bytes written, two zeros go in front, making 66 bytes, and the resize drops the two
        // unused ones at the end.
        bytes result(k);
        std::size_t written = 0;
        EXPECT_EQ(gcry_mpi_print(GCRYMPI_FMT_USG, result.data(), k, &written, m.get()), 0U);
        result.insert(result.begin(), k - written, 0);
        result.resize(k);
        return result;
    }
};

TEST_P(Gcrypt, DecryptsTheStoredCiphertextToTheTestMessage)
{
    EXPECT_EQ(decrypt(v.stored_ciphertext), bytes(test_message.begin(), test_message.end()));
}

TEST_P(Gcrypt, MakesTheStoredCiphertextAgainFromTheRecipeSeed)
{
    // With the seed fixed OAEP has nothing random left, so equality here needs the same message,
    // hash, seed and public key on both sides.
    EXPECT_EQ(encrypt(vector_recipe::oaep_seed.data()), bytes(v.stored_ciphertext.begin(), v.stored_ciphertext.end()));
}

TEST_P(Gcrypt, CiphertextWithARandomSeedDecryptsUnderTheInstalledKey)
{
    const bytes ciphertext = encrypt(nullptr);
    // A match would mean that the recipe's seed had been used again, and the test would then show
    // nothing beyond the stored ciphertext.
    ASSERT_NE(ciphertext, bytes(v.stored_ciphertext.begin(), v.stored_ciphertext.end()));
    const rsa_ptr key{RSA_new()};
    std::array<unsigned char, vector_buffer_size> stored{};
    std::array<unsigned char, vector_buffer_size> plain{};
    // The installer is called for the key. The ciphertext it copies into `stored` is not used;
    // only its length is compared, and the decryption below takes libgcrypt's.
    ASSERT_EQ(install_test_vector(GetParam(), key.get(), stored.data()), static_cast<int>(ciphertext.size()));
    const int m = RSA_private_decrypt(static_cast<int>(ciphertext.size()), ciphertext.data(), plain.data(), key.get(),
                                      RSA_PKCS1_OAEP_PADDING);
    ASSERT_EQ(m, static_cast<int>(test_message.size()));
    EXPECT_TRUE(std::equal(test_message.begin(), test_message.end(), plain.begin()));
}

INSTANTIATE_TEST_SUITE_P(Each, Gcrypt, testing::Range(0, test_vector_count));

}  // namespace
