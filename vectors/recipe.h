// How the built-in vectors are made. The generator follows this recipe and
// the tests check the committed vectors against it, so anyone can rebuild
// the keys and ciphertexts from these few constants.
#pragma once

#include <array>
#include <string>

namespace vector_recipe {

struct key_size {
    int modulus_bits;
    unsigned char public_exponent;
};

// Vector order, modulus sizes and public exponents.
inline constexpr std::array<key_size, 3> key_sizes = {{{512, 17}, {400, 3}, {1024, 17}}};

// The seed OAEP drew when the stored ciphertexts were made: the same 20 bytes
// (one SHA-1 output) for all three. A random source that hands out exactly
// these bytes makes the library reproduce every stored ciphertext.
inline constexpr std::array<unsigned char, 20> oaep_seed = {'O', 'A', 'E', 'P', ' ', 's', 'e', 'e', 'd', ' ',
                                                            'f', 'o', 'r', ' ', 't', 'e', 's', 't', 's', '!'};

// Prime candidates are SHAKE256 of this text, cut to half the modulus size,
// with the top two bits set (so the product has exactly modulus_bits bits)
// and the lowest bit set. Candidates are tried from 0 upwards; the first
// that is prime with gcd(e, p - 1) = 1 is taken.
inline std::string candidate_label(int vector, int prime, int candidate)
{
    return "rsa-oaep-selftest vector " + std::to_string(vector) + " prime " + std::to_string(prime) + " candidate " +
           std::to_string(candidate);
}

}  // namespace vector_recipe
