// SHIM_PLAY_ABORT and SHIM_PLAY_HANG: the shim plays a library with a bug
// on an error path, a fault made to order for the allocation sweep to find.
// When an allocation fails inside the program's marked call (FUNC:N, its
// Nth call of FUNC), the played library writes one line on standard error
// and aborts, or hangs there. It plays the library from inside the
// library's own allocation: it wraps whatever allocator hooks the process
// gives the library (the shim's own for SHIM_ALLOC_FAIL, or a replay's), so
// that a replay run alone under the same play meets the same bug.

#include "shim_state.h"

#if !SELFTEST_ON_BORINGSSL && !SELFTEST_ON_WOLFSSL
#include <dlfcn.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>

#define SHIM_EXPORT __attribute__((visibility("default")))

namespace shim {
namespace {

using malloc_hook = void* (*)(std::size_t, const char*, int);
using realloc_hook = void* (*)(void*, std::size_t, const char*, int);
using free_hook = void (*)(void*, const char*, int);

malloc_hook given_malloc = nullptr;
realloc_hook given_realloc = nullptr;

// An allocation failed: the played bug, when it failed inside a marked call.
void allocation_failed()
{
    if (state.in_call == f_count) {
        return;
    }
    const int call = state.calls.at(state.in_call);
    const int vector = state.calls.at(f_rsa_new) - 1;
    const int in_vector = state.vector_calls.at(state.in_call);
    const bool aborts = state.play_abort.hit(state.in_call, call, vector, in_vector) != nullptr;
    const bool hangs = state.play_hang.hit(state.in_call, call, vector, in_vector) != nullptr;
    if (!aborts && !hangs) {
        return;
    }
    std::array<char, 160> line{};
    const int n =
        std::snprintf(line.data(), line.size(), "played library bug: an allocation failed inside %s, call %d: %s\n",
                      func_names.at(state.in_call).data(), call, aborts ? "aborting" : "hanging");
    if (aborts) {
        if (n > 0 && write(STDERR_FILENO, line.data(), static_cast<std::size_t>(n)) < 0) {
            std::_Exit(125);
        }
        std::abort();
    }
    for (;;) {
        pause();  // until a signal ends the process
    }
}

void* played_malloc(std::size_t n, const char* file, int line)
{
    note_library_call(__builtin_return_address(0));
    void* p = given_malloc(n, file, line);
    if (p == nullptr && n != 0) {
        allocation_failed();
    }
    return p;
}

void* played_realloc(void* p, std::size_t n, const char* file, int line)
{
    note_library_call(__builtin_return_address(0));
    void* q = given_realloc(p, n, file, line);
    if (q == nullptr && n != 0) {
        allocation_failed();
    }
    return q;
}

}  // namespace
}  // namespace shim

extern "C" SHIM_EXPORT int CRYPTO_set_mem_functions(shim::malloc_hook m, shim::realloc_hook r, shim::free_hook f)
{
    using namespace shim;
    static const auto real =
        reinterpret_cast<int (*)(malloc_hook, realloc_hook, free_hook)>(dlsym(RTLD_NEXT, "CRYPTO_set_mem_functions"));
    if (state.play_abort.used == 0 && state.play_hang.used == 0) {
        return real(m, r, f);
    }
    // The library takes hooks only before its first allocation; when it
    // refuses these, the ones it has stay wrapped as they were.
    const malloc_hook old_malloc = given_malloc;
    const realloc_hook old_realloc = given_realloc;
    given_malloc = m;
    given_realloc = r;
    const int taken = real(played_malloc, played_realloc, f);
    if (taken != 1) {
        given_malloc = old_malloc;
        given_realloc = old_realloc;
    }
    return taken;
}
#endif
