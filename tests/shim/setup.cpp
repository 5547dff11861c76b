// The shim's start-up, before the program's main: the allocator hooks, the
// program's address range, the reporting handlers, and the faults the
// environment asks for (see shim_state.h).

#include "shim_state.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace shim {
namespace {

// A whole decimal number, or the test that wrote it is wrong.
int whole_number(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        std::abort();  // a typo in a test must not pass silently
    }
    return value;
}

int note_program_range(dl_phdr_info* info, std::size_t /*size*/, void* /*data*/)
{
    // The first object listed is the executable.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD) {
            const std::uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
            const std::uintptr_t hi = lo + ph.p_memsz;
            state.prog_lo = state.prog_lo == 0 ? lo : std::min(state.prog_lo, lo);
            state.prog_hi = std::max(state.prog_hi, hi);
        }
    }
    return 1;
}

// FUNC:N or FUNC:vV.N, then @ARG or nothing, comma-separated.
void parse_marks(const char* text, marks& m)
{
    if (text == nullptr) {
        return;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        if (m.used == max_marks) {
            std::abort();
        }
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const std::size_t colon = item.find(':');
        const auto* it = std::find(func_names.begin(), func_names.end(), item.substr(0, colon));
        if (colon == std::string_view::npos || it == func_names.end()) {
            std::abort();
        }
        mark& next = m.m.at(m.used++);
        next.f = static_cast<func>(it - func_names.begin());
        std::string_view numbers = item.substr(colon + 1);
        if (numbers.starts_with('v')) {
            const std::size_t dot = numbers.find('.');
            if (dot == std::string_view::npos) {
                std::abort();
            }
            next.vector = whole_number(numbers.substr(1, dot - 1));
            numbers = numbers.substr(dot + 1);
        }
        const std::size_t at = numbers.find('@');
        next.call = whole_number(numbers.substr(0, at));
        if (at != std::string_view::npos) {
            next.arg = whole_number(numbers.substr(at + 1));
        }
    }
}

// SHIM_RAND: fail, or seed:LIST.
void parse_rand_mode(std::string_view mode)
{
    if (mode == "fail") {
        state.rand_mode = shim_state::rand_fail;
    } else if (mode.starts_with("seed:")) {
        state.rand_mode = shim_state::rand_seed;
        for (char c : mode.substr(5)) {
            state.seed_for.at(static_cast<std::size_t>(c - '0')) = true;
        }
    } else {
        std::abort();
    }
}

__attribute__((constructor)) void shim_start()
{
    // Before anything could unwind: a played bug's replay reports through
    // its own handler.
    mend_unwind_tables();
    // The played bugs before any allocator hooks, which they wrap.
    parse_marks(std::getenv("SHIM_PLAY_ABORT"), state.play_abort);
    parse_marks(std::getenv("SHIM_PLAY_HANG"), state.play_hang);
#if SELFTEST_ON_BORINGSSL || SELFTEST_ON_WOLFSSL
    if (state.play_abort.used + state.play_hang.used > 0) {
        std::abort();  // played through OpenSSL's allocator hooks only
    }
#endif
    // Allocator hooks first: the library takes them only before its first allocation.
    if (const char* a = std::getenv("SHIM_ALLOC_FAIL")) {
#if SELFTEST_ON_BORINGSSL
        (void)a;
        std::abort();
#else
        const std::string_view n = a;
        if (std::from_chars(n.data(), n.data() + n.size(), state.alloc_fail_at).ec != std::errc{}) {
            std::abort();
        }
        state.hooks_installed = install_allocator_hooks();
#endif
    }
    dl_iterate_phdr(note_program_range, nullptr);
    if (std::getenv("SHIM_ALLOC_FAIL") != nullptr) {
        Dl_info self{};
        Dl_info library{};
        if (dladdr(reinterpret_cast<void*>(&shim_start), &self) == 0 ||
            dladdr(dlsym(RTLD_NEXT, EXPORTED_NAME(RSA_new)), &library) == 0) {
            std::abort();
        }
        state.shim_base = self.dli_fbase;
        state.library_base = library.dli_fbase;
        install_reporting_handlers();
    }
    parse_marks(std::getenv("SHIM_FAIL"), state.fail);
    parse_marks(std::getenv("SHIM_LENGTH"), state.length_change);
    parse_marks(std::getenv("SHIM_GARBLE"), state.garble);
    parse_marks(std::getenv("SHIM_SHORT"), state.short_write);
    parse_marks(std::getenv("SHIM_CRASH"), state.crash);
    state.report = std::getenv("SHIM_REPORT");
    if (const char* r = std::getenv("SHIM_RAND")) {
        parse_rand_mode(r);
#if SELFTEST_ON_BORINGSSL
        std::abort();
#elif !SELFTEST_ON_WOLFSSL
        if (!install_random_source()) {
            std::abort();
        }
#endif
    }
}

}  // namespace
}  // namespace shim
