// Owning pointers for the libcrypto objects the project uses, each freed
// with the library's own function, and the handing of big numbers to a key.
#pragma once

#include "library_deleter.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <array>
#include <cstddef>
#include <memory>

using rsa_ptr = std::unique_ptr<RSA, library_deleter<RSA_free>>;
using bn_ptr = std::unique_ptr<BIGNUM, library_deleter<BN_free>>;
using bn_ctx_ptr = std::unique_ptr<BN_CTX, library_deleter<BN_CTX_free>>;

// An RSA setter that succeeded owns the big numbers it was given: stop
// owning bn[first] to bn[last] here. (One that failed took nothing.)
template <std::size_t size> void key_took(std::array<bn_ptr, size>& bn, std::size_t first, std::size_t last)
{
    for (std::size_t i = first; i <= last; ++i) {
        static_cast<void>(bn.at(i).release());
    }
}

// Gives `key` the eight components n, e, d, p, q, dP, dQ, qInv, in that
// order, through the three setters. Returns whether all three succeeded; the
// key then owns every component, and after a failure it owns exactly what
// the setters before the failed one took, the rest staying in `bn`.
inline bool set_key_components(RSA* key, std::array<bn_ptr, 8>& bn)
{
    if (RSA_set0_key(key, bn[0].get(), bn[1].get(), bn[2].get()) != 1) {
        return false;
    }
    key_took(bn, 0, 2);
    if (RSA_set0_factors(key, bn[3].get(), bn[4].get()) != 1) {
        return false;
    }
    key_took(bn, 3, 4);
    if (RSA_set0_crt_params(key, bn[5].get(), bn[6].get(), bn[7].get()) != 1) {
        return false;
    }
    key_took(bn, 5, 7);
    return true;
}
