// What the in-process cross-checks share: the vector a case runs on, the
// recipe's seed as a random source hands it out, and the check that
// libcrypto did none of the work in the process (no RSA, no hashing).
#pragma once

#include "builtin_vectors_data.h"
#include "independence.h"
#include "recipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace crosscheck {

using bytes = std::vector<unsigned char>;

inline bytes to_bytes(std::span<const unsigned char> s)
{
    return {s.begin(), s.end()};
}

// Hands out the recipe's seed, as the generator's random source does: a
// request for any other number of bytes fails, so an implementation that
// draws more than one OAEP seed cannot pass.
inline void give_recipe_seed(unsigned char* out, std::size_t size)
{
    if (size != vector_recipe::oaep_seed.size()) {
        throw std::runtime_error("a request for " + std::to_string(size) + " random bytes, not the OAEP seed's " +
                                 std::to_string(vector_recipe::oaep_seed.size()));
    }
    std::copy(vector_recipe::oaep_seed.begin(), vector_recipe::oaep_seed.end(), out);
}

// Names the implementation and its version in the case's output, where the
// matrix's record finds it.
inline void name_implementation(const std::string& name_and_version)
{
    std::cout << "cross-check implementation: " << name_and_version << "\n";
}

// One case a vector: vector 0, 1 and 2 of the built-in table.
class EachVector : public testing::TestWithParam<int> {
protected:
    const test_vector& v = test_vectors.at(static_cast<std::size_t>(GetParam()));

    // Checked after each case's work, in the same process.
    void TearDown() override
    {
        const std::string found = independence::libcrypto_did_rsa();
        EXPECT_TRUE(found.empty()) << "libcrypto did part of the work in this process: " << found;
    }
};

}  // namespace crosscheck
