// The report file SHIM_REPORT names: written at exit, or by a reporting
// handler (crash_report.cpp) when a run does not end by itself.

#include "report_fields.h"
#include "shim_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace shim {

// Formats into fixed stack arrays and writes with plain `open` and `write`, so the same code
// serves an ordinary exit and a reporting handler. `stack` is read only when `stack_length` is
// above 0, so it may be null otherwise.
void write_report(int signal_number, const char* stack, std::size_t stack_length)
{
    if (state.report == nullptr) {
        return;
    }
    // Null is never added to the set, so excluding it counts every live key.
    const long live = state.live_keys.count_other_than(nullptr);
    // Live keys other than the one the program's latest RSA_new made: those
    // of vectors already finished.
    const long stale = state.live_keys.count_other_than(state.latest_key);
    // `f_count` is one past the last entry of `func_names`, so it must be tested before the
    // lookup.
    const char* call = state.in_call == f_count ? "none" : func_names.at(state.in_call).data();
    std::array<long, shim_field::count> value{};
    value[shim_field::hooks] = state.hooks_installed ? 1 : 0;
    value[shim_field::allocations] = state.allocations;
    value[shim_field::alloc_failed] = state.alloc_failed ? 1 : 0;
    value[shim_field::keys_created] = state.keys_created;
    value[shim_field::keys_freed] = state.keys_freed;
    value[shim_field::keys_live] = live;
    value[shim_field::encryptions] = state.calls[f_encrypt];
    value[shim_field::decryptions] = state.calls[f_decrypt];
    value[shim_field::seeds_drawn] = state.seeds_drawn;
    value[shim_field::signal] = signal_number;
    value[shim_field::key_calls] = state.calls[f_rsa_new];
    value[shim_field::stale_keys] = stale;
    value[shim_field::calls_done] = state.calls_done;
    value[shim_field::first_call_allocations] = state.first_call_allocations;
    value[shim_field::fail_call] = state.fail_call;
    value[shim_field::fail_call_allocation] = state.fail_call_allocation;
    std::array<char, 640> line{};
    // `n` is the offset of the next field, and stays valid only while everything fits: names and
    // separators take 210 characters, sixteen numbers at most 320 and the `in_call` part at most
    // 28, so 558 of 640.
    int n = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        n += std::snprintf(line.data() + n, line.size() - static_cast<std::size_t>(n), "%s=%ld ",
                           shim_field_names.at(i), value.at(i));
    }
    n += std::snprintf(line.data() + n, line.size() - static_cast<std::size_t>(n), "in_call=%s\n", call);
    // Truncating means a later report replaces an earlier one whole.
    const int fd = open(state.report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line.data(), static_cast<std::size_t>(n)) != n ||
            (stack_length > 0 && write(fd, stack, stack_length) != static_cast<ssize_t>(stack_length))) {
            std::abort();
        }
        close(fd);
    }
}

namespace {

// Runs on a return from main or `exit`, but not after `abort` or `_Exit`.
__attribute__((destructor)) void shim_stop()
{
    write_report(0, nullptr, 0);
}

}  // namespace
}  // namespace shim
