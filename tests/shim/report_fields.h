// The counts the shim reports, named once for the shim that writes
// them and the harness that reads them: one line of NAME=number fields in
// this order, then in_call=NAME (the program's call in progress, "none"
// between calls), then the stack's "frame" lines when there is a stack.
#pragma once

#include <array>
#include <cstddef>

namespace shim_field {
enum index : std::size_t {
    // Written at every exit.
    hooks,         // the allocator hooks were taken (0 or 1)
    allocations,   // the library's allocations
    alloc_failed,  // the chosen allocation was reached and failed (0 or 1)
    keys_created,
    keys_freed,
    keys_live,
    encryptions,  // the program's calls
    decryptions,
    seeds_drawn,
    // Meaningful when a reporting handler wrote the report.
    signal,
    key_calls,   // the program's RSA_new calls
    stale_keys,  // live key objects of vectors already finished
    calls_done,  // the program's library calls that had returned
    // The library's allocations when the program's first call returned (0
    // before), at every exit: all of them its own start-up's.
    first_call_allocations,
    // Where the failed allocation came, at every exit: the program's call
    // (counted from 1 over all its library calls; 0 outside them) and its
    // number among that call's allocations.
    fail_call,
    fail_call_allocation,
    count
};
}  // namespace shim_field

inline constexpr std::array<const char*, shim_field::count> shim_field_names = {
    "hooks",        "allocations",
    "alloc_failed", "keys_created",
    "keys_freed",   "keys_live",
    "encryptions",  "decryptions",
    "seeds_drawn",  "signal",
    "key_calls",    "stale_keys",
    "calls_done",   "first_call_allocations",
    "fail_call",    "fail_call_allocation"};
