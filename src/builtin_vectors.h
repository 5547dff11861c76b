// The built-in RSA-OAEP known-answer vectors and their installer.
//
// The keys are public test keys, published with this program so that anyone
// can check its results. They protect nothing and must never be used to.
#pragma once

#include "builtin_vectors_data.h"

#include <openssl/rsa.h>

// Puts the key of vector `index` into `key`, a fresh key object with no
// components, and copies the vector's stored ciphertext into
// `stored_ciphertext` (at least stored_ciphertext_capacity bytes).
// Returns the ciphertext's length, which is the modulus size in bytes.
// Returns 0, leaving the buffer untouched, when the index is out of range,
// the key is null, or the library cannot take a component; whatever the key
// already took is released with the key, the rest is released here.
int install_test_vector(int index, RSA* key, unsigned char* stored_ciphertext);
