// The built-in RSA-OAEP known-answer vectors' data: the table, the message,
// the key components' names. Nothing of libcrypto, so that the tests that
// check the vectors with other implementations can use it without it.
//
// The keys are public test keys, published with this program so that anyone
// can check its results. They protect nothing and must never be used to.
#pragma once

#include <array>
#include <cstddef>
#include <span>

// The one plaintext every vector's stored ciphertext was made from.
inline constexpr std::array<unsigned char, 8> test_message = {'s', 'e', 'l', 'f', 't', 'e', 's', 't'};

// Big enough for every stored ciphertext (the largest vector has 1024 bits).
inline constexpr std::size_t stored_ciphertext_capacity = 128;

// The size of the self-test's buffers for a ciphertext or a decrypted
// message: room for moduli up to 2048 bits, more than any vector needs.
inline constexpr std::size_t vector_buffer_size = 256;

// One vector: a complete RSA private key, each component an unsigned
// big-endian integer in DER INTEGER content form, and the ciphertext made
// from test_message under that key with OAEP (SHA-1, MGF1, empty label).
struct test_vector {
    std::span<const unsigned char> modulus;
    std::span<const unsigned char> publicExponent;
    std::span<const unsigned char> privateExponent;
    std::span<const unsigned char> prime1;
    std::span<const unsigned char> prime2;
    std::span<const unsigned char> exponent1;
    std::span<const unsigned char> exponent2;
    std::span<const unsigned char> coefficient;
    std::span<const unsigned char> stored_ciphertext;
};

// The eight key components, named as in the key's ASN.1 structure, in the
// order the key's setters take them: RSA_set0_key (n, e, d),
// RSA_set0_factors (p, q), RSA_set0_crt_params (dP, dQ, qInv).
struct key_component {
    const char* name;
    std::span<const unsigned char> test_vector::*bytes;
};
inline constexpr std::array<key_component, 8> key_components = {{
    {"modulus", &test_vector::modulus},
    {"publicExponent", &test_vector::publicExponent},
    {"privateExponent", &test_vector::privateExponent},
    {"prime1", &test_vector::prime1},
    {"prime2", &test_vector::prime2},
    {"exponent1", &test_vector::exponent1},
    {"exponent2", &test_vector::exponent2},
    {"coefficient", &test_vector::coefficient},
}};

inline constexpr int test_vector_count = 3;

// The vectors, in the order the self-test runs them.
extern const std::array<test_vector, test_vector_count> test_vectors;
