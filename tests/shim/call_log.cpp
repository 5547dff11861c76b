// SHIM_CALL_LOG: each of the program's library calls in order, with the
// allocations the library made in it, "NAME ALLOCATIONS" a line, written at
// exit. Two programs that log the same lines make the same allocations in
// the same calls, so that allocation N is the same one in both.

#include "shim_state.h"

#include <cstdio>
#include <cstdlib>

namespace shim {
namespace {

struct logged_call {
    func f = f_count;
    long allocations = 0;
};
// The self-test makes 48 calls; a program making more than this many is
// logged as far as it goes, and says so.
std::array<logged_call, 512> calls{};
std::size_t logged = 0;
bool overflowed = false;

__attribute__((destructor)) void write_call_log()
{
    const char* file = std::getenv("SHIM_CALL_LOG");
    if (file == nullptr) {
        return;
    }
    std::FILE* out = std::fopen(file, "w");
    if (out == nullptr) {
        std::abort();
    }
    for (std::size_t i = 0; i < logged; ++i) {
        std::fprintf(out, "%s %ld\n", func_names.at(calls.at(i).f).data(), calls.at(i).allocations);
    }
    if (overflowed) {
        std::fputs("(more calls than the log holds)\n", out);
    }
    std::fclose(out);
}

}  // namespace

void call_log_end(func f)
{
    if (logged == calls.size()) {
        overflowed = true;
        return;
    }
    calls.at(logged++) = {f, state.allocations - state.call_start_allocations};
}

}  // namespace shim
