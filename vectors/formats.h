// The forms the built-in vectors are handed out in, each written here and
// nowhere else: C byte arrays (the generated data file, the reproducers), the
// plain-C vector table library_calls.c takes, and JSON for the cross-checks
// in other languages. Nothing of libcrypto: the callers bring the vectors.
#pragma once

#include "builtin_vectors_data.h"

#include <span>
#include <string>

namespace vector_formats {

// A C array's initialiser, "{", twelve bytes a line as 0x2f, each followed
// by a comma, and "}" on a line of its own.
std::string c_initialiser(std::span<const unsigned char> bytes);

// The vectors as library_calls.c takes them: vector_count, component_count,
// buffer_size, the message, each vector's components (key_components' order)
// and stored ciphertext, and the table `vectors` of struct vector.
std::string c_table(std::span<const test_vector> vectors);

// The vectors, the test message and `oaep_seed` as one JSON object of hex
// strings, the components by their names; a newline after it.
std::string json(std::span<const test_vector> vectors, std::span<const unsigned char> oaep_seed);

}  // namespace vector_formats
