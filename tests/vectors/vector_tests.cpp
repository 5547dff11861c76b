// The built-in vectors, checked in-process against the recipe and the real
// libcrypto: keys consistent, components in their encoding, ciphertexts the
// right length and decrypting to the test message, and the installer's
// contract.

#include "builtin_vectors.h"
#include "libcrypto_ptr.h"
#include "recipe.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {

// Reads the bytes as a big-endian number, so a leading zero byte does not change the value. The
// null last argument makes BN_bin2bn allocate the result, which the returned pointer then owns.
bn_ptr bn(std::span<const unsigned char> b)
{
    return bn_ptr{BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)};
}

bn_ptr bn_new()
{
    return bn_ptr{BN_new()};
}

// Works on a copy, so the prime passed in can still be used afterwards.
bn_ptr minus_one(const BIGNUM* a)
{
    bn_ptr r{BN_dup(a)};
    BN_sub_word(r.get(), 1);
    return r;
}

// Miller-Rabin rounds, given as a count: wolfSSL 5.7 refuses
// BN_prime_checks (0, "the library's choice") for numbers this size with -1,
// while every library takes an explicit count (OpenSSL 3 raises it to its
// own minimum of 64).
constexpr int prime_test_rounds = 64;

// Returns 1 for a probable prime, 0 for a composite and -1 for an error. Callers compare with 1 or
// 0 exactly, so that an error passes for neither.
int is_prime(const BIGNUM* a, BN_CTX* ctx)
{
    return BN_is_prime_ex(a, prime_test_rounds, ctx, nullptr);
}

// The same index picks the vector and its key size, so test_vectors and the recipe's key_sizes
// must keep the same order.
class Vector : public testing::TestWithParam<int> {
protected:
    const test_vector& v = test_vectors.at(static_cast<std::size_t>(GetParam()));
    const vector_recipe::key_size& size = vector_recipe::key_sizes.at(static_cast<std::size_t>(GetParam()));
    bn_ctx_ptr ctx{BN_CTX_new()};
    // The modulus length in bytes, which is also the ciphertext length: 400 bits give 50.
    [[nodiscard]] int k() const { return size.modulus_bits / 8; }
};

// Recomputes each relation between the stored components instead of relying on the library's own
// key check, so a failure names the component that is off.
TEST_P(Vector, KeyIsConsistent)
{
    const bn_ptr n = bn(v.modulus);
    const bn_ptr e = bn(v.publicExponent);
    const bn_ptr d = bn(v.privateExponent);
    const bn_ptr p = bn(v.prime1);
    const bn_ptr q = bn(v.prime2);
    const bn_ptr dp = bn(v.exponent1);
    const bn_ptr dq = bn(v.exponent2);
    const bn_ptr qinv = bn(v.coefficient);
    BN_CTX* c = ctx.get();

    EXPECT_EQ(BN_num_bits(n.get()), size.modulus_bits);
    EXPECT_EQ(BN_num_bits(p.get()), size.modulus_bits / 2);
    EXPECT_EQ(BN_num_bits(q.get()), size.modulus_bits / 2);
    EXPECT_TRUE(BN_is_word(e.get(), size.public_exponent));
    EXPECT_EQ(is_prime(p.get(), c), 1);
    EXPECT_EQ(is_prime(q.get(), c), 1);
    // The same test rejects a composite without small factors.
    EXPECT_EQ(is_prime(n.get(), c), 0);

    const bn_ptr pq = bn_new();
    BN_mul(pq.get(), p.get(), q.get(), c);
    EXPECT_EQ(BN_cmp(pq.get(), n.get()), 0) << "n != p * q";

    // e * d = 1 mod lcm(p - 1, q - 1)
    const bn_ptr p1 = minus_one(p.get());
    // The lcm is the product divided by the gcd. For p = 11 and q = 5: 10 * 4 = 40, the gcd is 2,
    // the lcm 20, and e = 3 with d = 7 gives 21 mod 20 = 1. A d reduced modulo (p - 1) * (q - 1)
    // passes as well, since that is a multiple of the lcm.
    const bn_ptr q1 = minus_one(q.get());
    const bn_ptr g = bn_new();
    const bn_ptr prod = bn_new();
    const bn_ptr lcm = bn_new();
    const bn_ptr rem = bn_new();
    const bn_ptr ed = bn_new();
    const bn_ptr r = bn_new();
    BN_gcd(g.get(), p1.get(), q1.get(), c);
    BN_mul(prod.get(), p1.get(), q1.get(), c);
    BN_div(lcm.get(), rem.get(), prod.get(), g.get(), c);
    BN_mod_mul(ed.get(), e.get(), d.get(), lcm.get(), c);
    EXPECT_TRUE(BN_is_one(ed.get())) << "e * d != 1 mod lcm(p - 1, q - 1)";

    BN_mod(r.get(), d.get(), p1.get(), c);
    EXPECT_EQ(BN_cmp(r.get(), dp.get()), 0) << "exponent1 != d mod (p - 1)";
    BN_mod(r.get(), d.get(), q1.get(), c);
    EXPECT_EQ(BN_cmp(r.get(), dq.get()), 0) << "exponent2 != d mod (q - 1)";
    BN_mod_mul(r.get(), qinv.get(), q.get(), p.get(), c);
    EXPECT_TRUE(BN_is_one(r.get())) << "coefficient * q != 1 mod p";
    // The product above would also be 1 for the coefficient plus any multiple of p; this accepts
    // only the reduced one.
    EXPECT_LT(BN_cmp(qinv.get(), p.get()), 0);
}

// The rule is that of a non-negative DER INTEGER: 41 and 00 C1 pass, while 00 41 (a needless zero)
// and C1 (a top bit with no zero before it) fail.
TEST_P(Vector, ComponentsUseTheFewestBytesWithALeadingZeroExactlyForATopBit)
{
    for (const auto& [name, member] : key_components) {
        const std::span<const unsigned char> bytes = v.*member;
        ASSERT_FALSE(bytes.empty()) << name;
        if (bytes[0] == 0) {
            // Has to stop the test here, because the next line reads the second byte.
            ASSERT_GE(bytes.size(), 2U) << name;
            EXPECT_NE(bytes[1] & 0x80U, 0U) << name << ": a leading zero byte without a top bit behind it";
        } else {
            EXPECT_EQ(bytes[0] & 0x80U, 0U) << name << ": top bit set without a leading zero byte";
        }
    }
    EXPECT_EQ(v.publicExponent.size(), 1U);
    // The modulus fills its bytes to the top bit, so it always carries the extra zero: 51 bytes
    // for a 50-byte modulus.
    EXPECT_EQ(v.modulus.size(), static_cast<std::size_t>(k()) + 1);
}

TEST_P(Vector, InstallerBuildsTheKeyAndCopiesExactlyTheCiphertext)
{
    const rsa_ptr key{RSA_new()};
    std::array<unsigned char, vector_buffer_size> buffer{};
    // A known filler, so that bytes written past the ciphertext show up below.
    buffer.fill(0xA5);
    const int length = install_test_vector(GetParam(), key.get(), buffer.data());
    ASSERT_EQ(length, k());
    EXPECT_EQ(static_cast<int>(v.stored_ciphertext.size()), k());
    EXPECT_EQ(RSA_size(key.get()), k());
    EXPECT_TRUE(std::equal(v.stored_ciphertext.begin(), v.stored_ciphertext.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(), [](unsigned char b) { return b == 0xA5; }))
        << "wrote past the ciphertext";

    // All eight components, as stored.
    const BIGNUM* n = nullptr;
    const BIGNUM* e = nullptr;
    const BIGNUM* d = nullptr;
    const BIGNUM* p = nullptr;
    const BIGNUM* q = nullptr;
    const BIGNUM* dp = nullptr;
    const BIGNUM* dq = nullptr;
    const BIGNUM* qinv = nullptr;
    // These getters lend pointers that the key still owns; they must not be freed and are valid
    // only as long as the key.
    RSA_get0_key(key.get(), &n, &e, &d);
    RSA_get0_factors(key.get(), &p, &q);
    RSA_get0_crt_params(key.get(), &dp, &dq, &qinv);
    // The order must be that of key_components, since the loop pairs the two by index. The
    // static_assert catches a differing count, not a differing order.
    const std::array c = {n, e, d, p, q, dp, dq, qinv};
    static_assert(c.size() == key_components.size());
    for (std::size_t i = 0; i < c.size(); ++i) {
        ASSERT_NE(c[i], nullptr) << key_components[i].name;
        // Compares values, so the leading zero bytes in the stored form make no difference.
        EXPECT_EQ(BN_cmp(c[i], bn(v.*key_components[i].bytes).get()), 0) << key_components[i].name;
    }
}

TEST_P(Vector, StoredCiphertextDecryptsToTheTestMessage)
{
    const rsa_ptr key{RSA_new()};
    std::array<unsigned char, vector_buffer_size> stored{};
    std::array<unsigned char, vector_buffer_size> plain{};
    const int length = install_test_vector(GetParam(), key.get(), stored.data());
    const int m = RSA_private_decrypt(length, stored.data(), plain.data(), key.get(), RSA_PKCS1_OAEP_PADDING);
    // Must stop the test on a mismatch: a failed decryption returns -1, and the comparison below
    // would then look at bytes that are no message.
    ASSERT_EQ(m, static_cast<int>(test_message.size()));
    EXPECT_TRUE(std::equal(test_message.begin(), test_message.end(), plain.begin()));
}

INSTANTIATE_TEST_SUITE_P(Each, Vector, testing::Range(0, test_vector_count));

TEST(Vectors, HaveTheFixedSizesAndExponents)
{
    const std::array<std::size_t, 3> lengths = {64, 50, 128};
    // Checked first, because the loop indexes the tables without bounds checks.
    ASSERT_EQ(test_vectors.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(test_vectors[i].stored_ciphertext.size(), lengths[i]) << "vector " << i;
        EXPECT_EQ(static_cast<std::size_t>(vector_recipe::key_sizes[i].modulus_bits), lengths[i] * 8);
    }
    EXPECT_EQ(vector_recipe::key_sizes[0].public_exponent, 17);
    EXPECT_EQ(vector_recipe::key_sizes[1].public_exponent, 3);
    EXPECT_EQ(vector_recipe::key_sizes[2].public_exponent, 17);
    // The third vector has the longest ciphertext, so if it fits the capacity the others do too.
    EXPECT_LE(lengths[2], stored_ciphertext_capacity);
}

// A 50-byte modulus holds at most 50 - 2 * 20 - 2 = 8 message bytes under
// OAEP with SHA-1: the test message fills it, one byte more is refused. Its
// stored modulus is 51 bytes, the first a zero that adds nothing.
TEST(Vectors, Vector1HoldsExactlyTheEightByteMessage)
{
    const rsa_ptr key{RSA_new()};
    std::array<unsigned char, vector_buffer_size> stored{};
    std::array<unsigned char, vector_buffer_size> out{};
    ASSERT_EQ(install_test_vector(1, key.get(), stored.data()), 50);
    EXPECT_EQ(test_vectors[1].modulus.size(), 51U);

    // The padding is random here, so only the returned length can be checked, not the bytes.
    EXPECT_EQ(RSA_public_encrypt(8, test_message.data(), out.data(), key.get(), RSA_PKCS1_OAEP_PADDING), 50);
    const std::array<unsigned char, 9> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_LT(RSA_public_encrypt(9, nine.data(), out.data(), key.get(), RSA_PKCS1_OAEP_PADDING), 0);
}

// A refusal returns 0 and leaves both the key and the buffer as they were. The indices -1 and 3
// lie just outside the table on either side, 1000 far beyond it.
TEST(Installer, RefusesAnIndexOutsideTheTableOrANullKey)
{
    std::array<unsigned char, vector_buffer_size> buffer{};
    buffer.fill(0x5A);
    for (const int index : {-1, 3, 1000}) {
        const rsa_ptr key{RSA_new()};
        EXPECT_EQ(install_test_vector(index, key.get(), buffer.data()), 0) << index;
        // A new RSA object has no modulus, so a null n afterwards shows that nothing was
        // installed. The null arguments below skip the components not asked for.
        const BIGNUM* n = nullptr;
        RSA_get0_key(key.get(), &n, nullptr, nullptr);
        EXPECT_EQ(n, nullptr);
    }
    EXPECT_EQ(install_test_vector(0, nullptr, buffer.data()), 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0x5A; }));
}

}  // namespace
