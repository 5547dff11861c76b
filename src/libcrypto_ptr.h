// Owning pointers for the libcrypto objects the project uses, each freed
// with the library's own function.
#pragma once

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <array>
#include <cstddef>
#include <memory>

struct rsa_deleter {
    void operator()(RSA* key) const noexcept { RSA_free(key); }
};
struct bn_deleter {
    void operator()(BIGNUM* bn) const noexcept { BN_free(bn); }
};
struct bn_ctx_deleter {
    void operator()(BN_CTX* ctx) const noexcept { BN_CTX_free(ctx); }
};

using rsa_ptr = std::unique_ptr<RSA, rsa_deleter>;
using bn_ptr = std::unique_ptr<BIGNUM, bn_deleter>;
using bn_ctx_ptr = std::unique_ptr<BN_CTX, bn_ctx_deleter>;

// An RSA setter that succeeded owns the big numbers it was given: stop
// owning bn[first] to bn[last] here. (One that failed took nothing.)
template <std::size_t size> void key_took(std::array<bn_ptr, size>& bn, std::size_t first, std::size_t last)
{
    for (std::size_t i = first; i <= last; ++i) {
        static_cast<void>(bn.at(i).release());
    }
}
