// Writes the built-in vectors' source file from the recipe in
// recipe.h. The output depends on nothing but that recipe and
// test_message, so running it again gives the same file byte for byte.
//
// Usage: make_builtin_vectors OUTPUT_FILE

#include "builtin_vectors.h"
#include "formats.h"
#include "libcrypto_ptr.h"
#include "library_deleter.h"
#include "recipe.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using md_ctx_ptr = std::unique_ptr<EVP_MD_CTX, library_deleter<EVP_MD_CTX_free>>;
using bytes = std::vector<unsigned char>;

void require(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(what);
    }
}

bn_ptr new_bn()
{
    bn_ptr bn{BN_new()};
    require(bn != nullptr, "BN_new");
    return bn;
}

bn_ptr bn_from(const bytes& b)
{
    bn_ptr bn{BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)};
    require(bn != nullptr, "BN_bin2bn");
    return bn;
}

bn_ptr bn_from_word(BN_ULONG w)
{
    bn_ptr bn = new_bn();
    require(BN_set_word(bn.get(), w) == 1, "BN_set_word");
    return bn;
}

bn_ptr minus_one(const BIGNUM* a)
{
    bn_ptr r{BN_dup(a)};
    require(r != nullptr && BN_sub_word(r.get(), 1) == 1, "BN_sub_word");
    return r;
}

bytes shake256(const std::string& text, std::size_t length)
{
    md_ctx_ptr ctx{EVP_MD_CTX_new()};
    bytes out(length);
    require(ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_shake256(), nullptr) == 1 &&
                EVP_DigestUpdate(ctx.get(), text.data(), text.size()) == 1 &&
                EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()) == 1,
            "SHAKE256");
    return out;
}

// libcrypto's prime test: BN_check_prime from 3.0 on. 1.1.1 lacks it; its
// BN_is_prime_fasttest_ex with trial division does the same kind of test
// (small primes, then Miller-Rabin rounds chosen by size), and a true prime
// passes both, so the first candidate taken is the same.
int is_prime(const BIGNUM* p, BN_CTX* ctx)
{
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    return BN_check_prime(p, ctx, nullptr);
#else
    return BN_is_prime_fasttest_ex(p, BN_prime_checks, ctx, 1, nullptr);
#endif
}

// The first candidate of the recipe that is a prime p with gcd(e, p - 1) = 1.
bn_ptr find_prime(int vector, int which, int bits, const BIGNUM* e, BN_CTX* ctx)
{
    for (int candidate = 0;; ++candidate) {
        bytes b = shake256(vector_recipe::candidate_label(vector, which, candidate), bits / 8);
        b.front() |= 0xC0;
        b.back() |= 0x01;
        bn_ptr p = bn_from(b);
        const int prime = is_prime(p.get(), ctx);
        require(prime >= 0, "the prime test");
        if (prime == 0) {
            continue;
        }
        bn_ptr g = new_bn();
        require(BN_gcd(g.get(), minus_one(p.get()).get(), e, ctx) == 1, "BN_gcd");
        if (BN_is_one(g.get()) == 1) {
            return p;
        }
    }
}

// Unsigned big-endian, fewest bytes, a leading zero when the top bit is set.
bytes der_content(const BIGNUM* bn)
{
    bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    if (out.empty() || (out.front() & 0x80U) != 0) {
        out.insert(out.begin(), 0x00);
    }
    return out;
}

// While installed, every OAEP seed the library draws is the recipe's seed;
// any other request for random bytes fails.
int recipe_seed_bytes(unsigned char* buf, int num)
{
    if (num != static_cast<int>(vector_recipe::oaep_seed.size())) {
        return 0;
    }
    std::copy(vector_recipe::oaep_seed.begin(), vector_recipe::oaep_seed.end(), buf);
    return 1;
}

int recipe_seed_status()
{
    return 1;
}

const RAND_METHOD recipe_seed_method = {nullptr, recipe_seed_bytes, nullptr,
                                        nullptr, recipe_seed_bytes, recipe_seed_status};

struct fixed_seed_scope {
    fixed_seed_scope() { require(RAND_set_rand_method(&recipe_seed_method) == 1, "RAND_set_rand_method"); }
    ~fixed_seed_scope() { RAND_set_rand_method(nullptr); }
    fixed_seed_scope(const fixed_seed_scope&) = delete;
    fixed_seed_scope& operator=(const fixed_seed_scope&) = delete;
};

struct made_vector {
    std::vector<std::pair<std::string, bytes>> fields;
};

bn_ptr dup(const BIGNUM* a)
{
    bn_ptr r{BN_dup(a)};
    require(r != nullptr, "BN_dup");
    return r;
}

made_vector make_vector(int index, BN_CTX* ctx)
{
    const auto& size = vector_recipe::key_sizes.at(static_cast<std::size_t>(index));
    const bn_ptr e = bn_from_word(size.public_exponent);
    const bn_ptr p = find_prime(index, 1, size.modulus_bits / 2, e.get(), ctx);
    const bn_ptr q = find_prime(index, 2, size.modulus_bits / 2, e.get(), ctx);
    require(BN_cmp(p.get(), q.get()) != 0, "distinct primes");

    const bn_ptr n = new_bn();
    require(BN_mul(n.get(), p.get(), q.get(), ctx) == 1, "BN_mul");
    require(BN_num_bits(n.get()) == size.modulus_bits, "modulus size");

    const bn_ptr p1 = minus_one(p.get());
    const bn_ptr q1 = minus_one(q.get());
    const bn_ptr phi = new_bn();
    require(BN_mul(phi.get(), p1.get(), q1.get(), ctx) == 1, "BN_mul");
    const bn_ptr d{BN_mod_inverse(nullptr, e.get(), phi.get(), ctx)};
    require(d != nullptr, "BN_mod_inverse");
    const bn_ptr dmp1 = new_bn();
    const bn_ptr dmq1 = new_bn();
    require(BN_mod(dmp1.get(), d.get(), p1.get(), ctx) == 1 && BN_mod(dmq1.get(), d.get(), q1.get(), ctx) == 1,
            "BN_mod");
    const bn_ptr iqmp{BN_mod_inverse(nullptr, q.get(), p.get(), ctx)};
    require(iqmp != nullptr, "BN_mod_inverse");

    const rsa_ptr key{RSA_new()};
    require(key != nullptr, "RSA_new");
    // The components in key_components' order.
    std::array<bn_ptr, key_components.size()> c = {dup(n.get()), dup(e.get()),    dup(d.get()),    dup(p.get()),
                                                   dup(q.get()), dup(dmp1.get()), dup(dmq1.get()), dup(iqmp.get())};
    std::array<bytes, key_components.size()> contents;
    for (std::size_t i = 0; i < c.size(); ++i) {
        contents[i] = der_content(c[i].get());
    }
    require(set_key_components(key.get(), c), "RSA_set0_key, RSA_set0_factors or RSA_set0_crt_params");

    const int k = RSA_size(key.get());
    bytes ciphertext(static_cast<std::size_t>(k));
    bytes again(ciphertext.size());
    {
        const fixed_seed_scope seed;
        require(RSA_public_encrypt(static_cast<int>(test_message.size()), test_message.data(), ciphertext.data(),
                                   key.get(), RSA_PKCS1_OAEP_PADDING) == k,
                "RSA_public_encrypt");
        require(RSA_public_encrypt(static_cast<int>(test_message.size()), test_message.data(), again.data(), key.get(),
                                   RSA_PKCS1_OAEP_PADDING) == k,
                "RSA_public_encrypt");
    }
    require(ciphertext == again, "the fixed seed did not reach OAEP");
    bytes plain(ciphertext.size());
    const int m = RSA_private_decrypt(k, ciphertext.data(), plain.data(), key.get(), RSA_PKCS1_OAEP_PADDING);
    require(m == static_cast<int>(test_message.size()) &&
                std::equal(test_message.begin(), test_message.end(), plain.begin()),
            "round trip");

    made_vector made;
    for (std::size_t i = 0; i < key_components.size(); ++i) {
        made.fields.emplace_back(key_components[i].name, contents[i]);
    }
    made.fields.emplace_back("stored_ciphertext", ciphertext);
    return made;
}

void write_array(std::ostream& out, const std::string& name, const bytes& b)
{
    out << "constexpr unsigned char " << name << "[" << b.size() << "] = " << vector_formats::c_initialiser(b) << ";\n";
}

std::string source_file(const std::vector<made_vector>& vectors)
{
    std::ostringstream out;
    out << "// Generated by vectors/make_builtin_vectors.cpp from vectors/recipe.h;\n"
           "// do not edit. `make vectors` writes this file again, byte for byte.\n"
           "//\n"
           "// PUBLIC RSA TEST KEYS. Their private halves are published here on purpose,\n"
           "// as known-answer data for the self-test. Never use them for anything else.\n"
           "//\n"
           "// Each stored ciphertext is RSA-OAEP (SHA-1, MGF1-SHA-1, empty label) of\n"
           "// test_message with the recipe's fixed 20-byte seed \"OAEP seed for tests!\".\n"
           "// Components are unsigned big-endian integers in DER INTEGER content form.\n";
    for (std::size_t v = 0; v < vectors.size(); ++v) {
        const auto& size = vector_recipe::key_sizes.at(v);
        out << "\n// Vector " << v << ": " << size.modulus_bits
            << "-bit modulus, e = " << static_cast<int>(size.public_exponent) << ".\n";
        for (const auto& [name, value] : vectors[v].fields) {
            write_array(out, "vector" + std::to_string(v) + "_" + name, value);
        }
    }
    out << "\nconstexpr std::array<test_vector, test_vector_count> test_vectors = {{\n";
    for (std::size_t v = 0; v < vectors.size(); ++v) {
        out << "    {";
        const char* sep = "";
        for (const auto& field : vectors[v].fields) {
            out << sep << "vector" << v << "_" << field.first;
            sep = ", ";
        }
        out << "},\n";
    }
    out << "}};\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_builtin_vectors OUTPUT_FILE\n", stderr);
        return 2;
    }
    try {
        bn_ctx_ptr ctx{BN_CTX_new()};
        require(ctx != nullptr, "BN_CTX_new");
        std::vector<made_vector> vectors;
        vectors.reserve(vector_recipe::key_sizes.size());
        for (int v = 0; v < static_cast<int>(vector_recipe::key_sizes.size()); ++v) {
            vectors.push_back(make_vector(v, ctx.get()));
        }
        std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
        file << source_file(vectors);
        file.close();
        require(file.good(), "writing the output file");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_builtin_vectors: %s failed\n", e.what());
        return 1;
    }
    return 0;
}
