// The random source and the allocator the library is given in place of its
// own: SHIM_RAND's seeds or failures, and SHIM_ALLOC_FAIL's counted and
// failed allocations. BoringSSL has neither hook.

#include "recipe.h"
#include "shim_state.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

namespace shim {

#if !SELFTEST_ON_BORINGSSL
namespace {

std::uint64_t next_stream_word()
{
    std::uint64_t z = (state.stream += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31U);
}

}  // namespace

int shim_rand_bytes(unsigned char* buf, int num)
{
    if (state.rand_mode == shim_state::rand_fail) {
        return 0;
    }
    if (num == static_cast<int>(vector_recipe::oaep_seed.size())) {
        const int k = state.seeds_drawn++;
        if (k < static_cast<int>(state.seed_for.size()) && state.seed_for[static_cast<std::size_t>(k)]) {
            std::copy(vector_recipe::oaep_seed.begin(), vector_recipe::oaep_seed.end(), buf);
            return 1;
        }
    }
    for (int i = 0; i < num; ++i) {
        buf[i] = static_cast<unsigned char>(next_stream_word());
    }
    return 1;
}

namespace {

#if !SELFTEST_ON_WOLFSSL
int shim_rand_status()
{
    return state.rand_mode == shim_state::rand_fail ? 0 : 1;
}

const RAND_METHOD shim_rand_method = {nullptr, shim_rand_bytes, nullptr, nullptr, shim_rand_bytes, shim_rand_status};
#endif

bool allocation_fails()
{
    if (++state.allocations == state.alloc_fail_at) {
        state.alloc_failed = true;
        // Where, as a replay counts it: the Nth allocation of the program's Cth call.
        if (state.in_call != f_count) {
            state.fail_call = state.calls_done + 1;
            state.fail_call_allocation = state.allocations - state.call_start_allocations;
        }
        return true;
    }
    return false;
}

void* shim_malloc(std::size_t n, const char* /*file*/, int /*line*/)
{
    if (n == 0 || allocation_fails()) {
        return nullptr;
    }
    return std::malloc(n);
}

void* shim_realloc(void* p, std::size_t n, const char* /*file*/, int /*line*/)
{
    if (n == 0) {
        std::free(p);
        return nullptr;
    }
    if (allocation_fails()) {
        return nullptr;
    }
    return std::realloc(p, n);
}

void shim_free(void* p, const char* /*file*/, int /*line*/)
{
    std::free(p);
}

}  // namespace

#if !SELFTEST_ON_WOLFSSL
bool install_random_source()
{
    return RAND_set_rand_method(&shim_rand_method) == 1;
}
#endif

bool install_allocator_hooks()
{
    return CRYPTO_set_mem_functions(shim_malloc, shim_realloc, shim_free) == 1;
}
#endif

}  // namespace shim
