// The report of a run that does not end by itself. With SHIM_ALLOC_FAIL set
// (the allocation sweep), on SIGABRT, SIGSEGV, SIGBUS, SIGFPE or SIGILL, and
// on SIGUSR1, which the sweep sends to a run that hangs, the shim writes its
// counts, the program call in progress, the program's calls returned so far
// and the stack, then hands the signal on to the handler there before: the
// default one ends the process by it, a sanitizer's reports it as its own.
// Each frame says which object it is in (the program, the libcrypto, libc
// and the loader, the shim, another) and the function's name only when the
// address lies inside that exported function; otherwise the object and
// offset alone (static functions have no exported name, and the nearest
// exported one would mislead).

#include "shim_state.h"

#include <dlfcn.h>
#include <link.h>
#include <unwind.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace shim {
namespace {

// The stack of a run that did not end by itself, for the sweep to tell the
// library's faults from the program's.
constexpr int max_frames = 64;
struct frames {
    std::array<std::uintptr_t, max_frames> pc{};
    int used = 0;
    int interrupted = -1;  // the frame the signal came in, when the unwinder says so
};

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* arg)
{
    auto& f = *static_cast<frames*>(arg);
    int exact = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &exact);
    if (ip == 0 || f.used == max_frames) {
        return _URC_END_OF_STACK;
    }
    // A return address points after its call, which may be the caller's
    // last instruction; the interrupted frame's address is exact.
    if (exact != 0 && f.interrupted < 0) {
        f.interrupted = f.used;
    }
    f.pc.at(static_cast<std::size_t>(f.used++)) = exact != 0 ? ip : ip - 1;
    return _URC_NO_REASON;
}

// The C runtime: libc, the loader, the vDSO and the sanitizer runtimes.
bool runtime_object(std::string_view file)
{
    const std::string_view base = file.substr(file.rfind('/') + 1);
    constexpr std::array<std::string_view, 9> runtime = {"libc.so",    "libpthread.so", "ld-linux",
                                                         "ld64.so",    "ld.so",         "linux-vdso",
                                                         "linux-gate", "libasan.so",    "libubsan.so"};
    return std::any_of(runtime.begin(), runtime.end(), [base](std::string_view r) { return base.starts_with(r); });
}

// One frame: "frame KIND OBJECT+0xOFFSET NAME", NAME "-" unless exact.
int describe_frame(std::uintptr_t pc, char* out, std::size_t room)
{
    Dl_info info{};
    void* entry = nullptr;
    void* address = nullptr;  // the unwinder gives a number, dladdr takes a pointer
    static_assert(sizeof address == sizeof pc);
    std::memcpy(static_cast<void*>(&address), &pc, sizeof address);
    const bool found = dladdr1(address, &info, &entry, RTLD_DL_SYMENT) != 0 && info.dli_fname != nullptr;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    if (!found) {
        return std::snprintf(out, room, "frame none 0x%zx -\n", static_cast<std::size_t>(pc));
    }
    const char* kind = pc >= state.prog_lo && pc < state.prog_hi ? "program"
                       : info.dli_fbase == state.shim_base       ? "shim"
                       : info.dli_fbase == state.library_base    ? "library"
                       : runtime_object(info.dli_fname)          ? "runtime"
                                                                 : "other";
    const char* slash = std::strrchr(info.dli_fname, '/');
    const char* file = slash != nullptr ? slash + 1 : info.dli_fname;
    const auto start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    const bool named = info.dli_sname != nullptr && symbol != nullptr && symbol->st_size > 0 && pc >= start &&
                       pc - start < symbol->st_size;
    return std::snprintf(out, room, "frame %s %s+0x%zx %s\n", kind, *file != '\0' ? file : "?",
                         static_cast<std::size_t>(pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase)),
                         named ? info.dli_sname : "-");
}

std::array<char, 16384> stack_text{};

// qemu-user's x86 signal frames can leave the handler's stack misaligned
// for the unwinder's SSE stores: realign it there.
#if defined(__i386__) || defined(__x86_64__)
#define SHIM_HANDLER_ALIGN __attribute__((force_align_arg_pointer))
#else
#define SHIM_HANDLER_ALIGN
#endif

constexpr std::array<int, 6> reported_signals = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGUSR1};
// The actions in place before the shim's: the defaults, or a sanitizer
// runtime's handlers, which must still report what they catch.
std::array<struct sigaction, reported_signals.size()> previous_actions{};

// Where the unwinder stopped at a frame of the shim that the library
// called, the library's frame that called it (32-bit Arm, unwind_gaps.cpp).
// Not for a hang: it is proven by the library frames that its replay's own
// stack shows, and that stack stops where the unwinder does.
void add_noted_library_frame(int signal_number, frames& f)
{
    if (signal_number == SIGUSR1 || state.library_return == 0 || f.used == 0 || f.used == max_frames) {
        return;
    }
    Dl_info last{};
    void* address = nullptr;
    const std::uintptr_t pc = f.pc.at(static_cast<std::size_t>(f.used - 1));
    std::memcpy(static_cast<void*>(&address), &pc, sizeof address);
    if (dladdr(address, &last) != 0 && last.dli_fbase == state.shim_base) {
        f.pc.at(static_cast<std::size_t>(f.used++)) = state.library_return - 1;
    }
}

SHIM_HANDLER_ALIGN void report_and_end(int signal_number, siginfo_t* info, void* /*context*/)
{
    frames f;
    _Unwind_Backtrace(collect_frame, &f);
    add_noted_library_frame(signal_number, f);
    std::size_t length = 0;
    // From the interrupted frame on: the handler's own frames and the
    // signal trampoline tell nothing.
    for (int i = std::max(f.interrupted, 0); i < f.used; ++i) {
        const int n = describe_frame(f.pc.at(static_cast<std::size_t>(i)), stack_text.data() + length,
                                     stack_text.size() - length);
        if (n < 0 || static_cast<std::size_t>(n) >= stack_text.size() - length) {
            break;
        }
        length += static_cast<std::size_t>(n);
    }
    write_report(signal_number, stack_text.data(), length);
    // The earlier action takes the signal: the default one ends the process
    // by it, a sanitizer's reports it as its own. A fault the kernel raised
    // comes again, with its own address, when the faulting instruction runs
    // again as this handler returns; any other signal is raised again, and
    // delivered as the handler returns (it is blocked until then).
    for (std::size_t i = 0; i < reported_signals.size(); ++i) {
        if (reported_signals.at(i) == signal_number) {
            sigaction(signal_number, &previous_actions.at(i), nullptr);
        }
    }
    if (info == nullptr || info->si_code <= 0) {
        std::raise(signal_number);
    }
}

std::array<char, 65536> signal_stack{};

}  // namespace

void install_reporting_handlers()
{
    // A stack of its own, so that a stack overflow is reported too, unless
    // a sanitizer runtime has set one up already.
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0) {
        stack_t alt{};
        alt.ss_sp = signal_stack.data();
        alt.ss_size = signal_stack.size();
        sigaltstack(&alt, nullptr);
    }
    state.reporting = true;
    struct sigaction action {};
    action.sa_sigaction = report_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (std::size_t i = 0; i < reported_signals.size(); ++i) {
        sigaction(reported_signals.at(i), &action, &previous_actions.at(i));
    }
    // The unwinder's first use, here rather than in a handler.
    frames warm;
    _Unwind_Backtrace(collect_frame, &warm);
}

}  // namespace shim
