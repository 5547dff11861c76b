// The shim's state, and what it counts of the program's library calls: the
// calls themselves, the call in progress, and the key objects made and not
// yet freed.

#include "shim_state.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>

namespace shim {

constinit shim_state state;

namespace {

bool from_program(const void* return_address)
{
    const auto a = reinterpret_cast<std::uintptr_t>(return_address);
    return a >= state.prog_lo && a < state.prog_hi;
}

}  // namespace

call_site::call_site(func f, const void* return_address) : program(from_program(return_address))
{
    if (program) {
        const int n = ++state.calls[f];
        if (f == f_rsa_new) {
            state.vector_calls = {};
        }
        const int in_vector = ++state.vector_calls[f];
        const int vector = state.calls[f_rsa_new] - 1;
        if (state.crash.hit(f, n, vector, in_vector) != nullptr) {
            // The default action, whatever handler a sanitizer runtime set.
            std::signal(SIGSEGV, SIG_DFL);
            std::raise(SIGSEGV);
        }
        fail = state.fail.hit(f, n, vector, in_vector) != nullptr;
        length_change = state.length_change.hit(f, n, vector, in_vector);
        garble = state.garble.hit(f, n, vector, in_vector);
        short_write = state.short_write.hit(f, n, vector, in_vector);
    }
}

in_call::in_call(const call_site& call, func f) : program(call.program)
{
    if (program) {
        state.in_call = f;
        state.call_start_allocations = state.allocations;
    }
}

in_call::~in_call()
{
    if (program) {
        call_log_end(state.in_call);
        state.in_call = f_count;
        if (++state.calls_done == 1) {
            state.first_call_allocations = state.allocations;
        }
    }
}

void live_key_set::add(const RSA* key)
{
    key_block* last = &first;
    for (key_block* b = &first; b != nullptr; b = b->next) {
        auto* free_slot = std::find(b->slot.begin(), b->slot.end(), nullptr);
        if (free_slot != b->slot.end()) {
            *free_slot = key;
            return;
        }
        last = b;
    }
    // Not the library's allocator: what the sweep counts stays the library's.
    auto* more = static_cast<key_block*>(std::calloc(1, sizeof(key_block)));
    if (more == nullptr) {
        std::abort();  // a key the count would miss
    }
    more->slot.front() = key;
    std::atomic_signal_fence(std::memory_order_release);
    last->next = more;
}

void live_key_set::remove(const RSA* key)
{
    for (key_block* b = &first; b != nullptr; b = b->next) {
        std::replace(b->slot.begin(), b->slot.end(), key, static_cast<const RSA*>(nullptr));
    }
}

long live_key_set::count_other_than(const RSA* except) const
{
    long n = 0;
    for (const key_block* b = &first; b != nullptr; b = b->next) {
        n += std::count_if(b->slot.begin(), b->slot.end(),
                           [except](const RSA* k) { return k != nullptr && k != except; });
    }
    return n;
}

}  // namespace shim
