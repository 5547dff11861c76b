// The library functions the shim replaces, same signatures as libcrypto's:
// each counts the program's call, applies the faults marked for it, and
// otherwise hands the call to the real library. Each is exported
// (shim_state.h names the shim's other exports).

#include "shim_state.h"

#include <dlfcn.h>

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#if SELFTEST_ON_WOLFSSL
#include <wolfssl/wolfcrypt/error-crypt.h>
#include <wolfssl/wolfcrypt/random.h>
#endif

#define SHIM_EXPORT __attribute__((visibility("default")))

using namespace shim;

namespace {

template <class F> F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using crypt_fn = int (*)(length_type, const unsigned char*, unsigned char*, RSA*, int);

// A short write: of the n bytes the library made in `made`, only some reach
// `to` (none, all but the first, or all but the last).
void write_short(const mark& m, const unsigned char* made, int n, unsigned char* to)
{
    if (m.arg < 0 || m.arg > 2) {
        std::abort();  // a typo in a test must not pass silently
    }
    if (n <= 0 || m.arg == 0) {
        return;
    }
    const int first = m.arg == 1 ? 1 : 0;
    const int end = m.arg == 2 ? n - 1 : n;
    std::copy(made + first, made + end, to + first);
}

// An encryption or decryption with this call's faults: failed, or done by
// the real library and then with one output byte flipped, its length
// misreported, or fewer bytes written than it reports.
int crypt(const call_site& call, func call_func, crypt_fn real, length_type flen, const unsigned char* from,
          unsigned char* to, RSA* rsa, int padding)
{
    if (call.fail) {
        return -1;
    }
    int n = 0;
    {
        const in_call working(call, call_func);
        if (call.short_write != nullptr) {
            // Room for whatever the library writes: at most the key's size.
            std::vector<unsigned char> made(std::max<std::size_t>(static_cast<std::size_t>(RSA_size(rsa)), 1));
            n = real(flen, from, made.data(), rsa, padding);
            write_short(*call.short_write, made.data(), n, to);
        } else {
            n = real(flen, from, to, rsa, padding);
        }
    }
    if (call.garble != nullptr) {
        if (call.garble->arg < 0 || call.garble->arg >= n) {
            std::abort();  // the byte must be one the library wrote
        }
        to[call.garble->arg] ^= 0x01U;
    }
    return call.length_change != nullptr && n > 0 ? n + call.length_change->arg : n;
}

}  // namespace

extern "C" {

SHIM_EXPORT RSA* RSA_new(void)
{
    static const auto real = next<RSA* (*)()>(EXPORTED_NAME(RSA_new));
    const call_site call(f_rsa_new, __builtin_return_address(0));
    if (call.fail) {
        return nullptr;
    }
    RSA* key = nullptr;
    {
        const in_call working(call, f_rsa_new);
        key = real();
    }
    if (call.program) {
        state.latest_key = key;
    }
    if (call.program && key != nullptr) {
        ++state.keys_created;
        state.live_keys.add(key);
    }
    return key;
}

SHIM_EXPORT void RSA_free(RSA* r)
{
    static const auto real = next<void (*)(RSA*)>(EXPORTED_NAME(RSA_free));
    const call_site call(f_rsa_free, __builtin_return_address(0));
    if (r != nullptr && call.program) {
        ++state.keys_freed;
        state.live_keys.remove(r);
    }
    const in_call working(call, f_rsa_free);
    real(r);
}

SHIM_EXPORT BIGNUM* BN_bin2bn(const unsigned char* s, length_type len, BIGNUM* ret)
{
    static const auto real = next<BIGNUM* (*)(const unsigned char*, length_type, BIGNUM*)>(EXPORTED_NAME(BN_bin2bn));
    const call_site call(f_bn_bin2bn, __builtin_return_address(0));
    const in_call working(call, f_bn_bin2bn);
    return call.fail ? nullptr : real(s, len, ret);
}

SHIM_EXPORT int RSA_set0_key(RSA* r, BIGNUM* n, BIGNUM* e, BIGNUM* d)
{
    static const auto real = next<int (*)(RSA*, BIGNUM*, BIGNUM*, BIGNUM*)>(EXPORTED_NAME(RSA_set0_key));
    const call_site call(f_set0_key, __builtin_return_address(0));
    const in_call working(call, f_set0_key);
    return call.fail ? 0 : real(r, n, e, d);
}

SHIM_EXPORT int RSA_set0_factors(RSA* r, BIGNUM* p, BIGNUM* q)
{
    static const auto real = next<int (*)(RSA*, BIGNUM*, BIGNUM*)>(EXPORTED_NAME(RSA_set0_factors));
    const call_site call(f_set0_factors, __builtin_return_address(0));
    const in_call working(call, f_set0_factors);
    return call.fail ? 0 : real(r, p, q);
}

SHIM_EXPORT int RSA_set0_crt_params(RSA* r, BIGNUM* dmp1, BIGNUM* dmq1, BIGNUM* iqmp)
{
    static const auto real = next<int (*)(RSA*, BIGNUM*, BIGNUM*, BIGNUM*)>(EXPORTED_NAME(RSA_set0_crt_params));
    const call_site call(f_set0_crt, __builtin_return_address(0));
    const in_call working(call, f_set0_crt);
    return call.fail ? 0 : real(r, dmp1, dmq1, iqmp);
}

SHIM_EXPORT int RSA_public_encrypt(length_type flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                                   int padding)
{
    static const auto real = next<crypt_fn>(EXPORTED_NAME(RSA_public_encrypt));
    return crypt(call_site(f_encrypt, __builtin_return_address(0)), f_encrypt, real, flen, from, to, rsa, padding);
}

SHIM_EXPORT int RSA_private_decrypt(length_type flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                                    int padding)
{
    static const auto real = next<crypt_fn>(EXPORTED_NAME(RSA_private_decrypt));
    return crypt(call_site(f_decrypt, __builtin_return_address(0)), f_decrypt, real, flen, from, to, rsa, padding);
}

#if SELFTEST_ON_WOLFSSL
// wolfSSL's random source, replaced whenever SHIM_RAND is set.
SHIM_EXPORT int wc_RNG_GenerateBlock(WC_RNG* rng, byte* output, word32 size)
{
    static const auto real = next<int (*)(WC_RNG*, byte*, word32)>("wc_RNG_GenerateBlock");
    if (state.rand_mode == shim_state::rand_untouched) {
        return real(rng, output, size);
    }
    return shim_rand_bytes(output, static_cast<int>(size)) == 1 ? 0 : RNG_FAILURE_E;
}
#endif

}  // extern "C"
