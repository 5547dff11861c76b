// Whether a stack can be unwound out of a signal handler here, past the
// signal frame into the code the signal came in, as the shim's
// reports need: raises SIGABRT in a function of its own and, in the
// handler, walks the stack with the unwinder the shim uses. Prints
// "passed" when it reached main's frame, below the signal frame and the
// function that raised it, else "stopped", with the frames it saw either
// way. Built with unwind tables everywhere (32-bit Arm leaves them out of
// functions that cannot throw). Run preloaded with the shim, which
// mends what it can at its start-up.
#include <dlfcn.h>
#include <unwind.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct walk {
    int frames = 0;
    bool passed = false;
};

// Where raising() returns to in main, for the handler to look for (a
// handler has nothing but globals to go by).
volatile std::uintptr_t main_return = 0;

__attribute__((noinline)) int raising()
{
    main_return = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    return std::raise(SIGABRT) + 1;  // no tail call: this frame stays
}

_Unwind_Reason_Code step(_Unwind_Context* context, void* arg)
{
    auto& w = *static_cast<walk*>(arg);
    const std::uintptr_t ip = _Unwind_GetIP(context);
    Dl_info info{};
    void* address = nullptr;  // the unwinder gives a number, dladdr takes a pointer
    std::memcpy(static_cast<void*>(&address), &ip, sizeof address);
    const bool found = dladdr(address, &info) != 0;
    std::printf("frame %d: %s+0x%zx\n", w.frames, found && info.dli_fname != nullptr ? info.dli_fname : "?",
                static_cast<std::size_t>(ip - (found ? reinterpret_cast<std::uintptr_t>(info.dli_fbase) : 0)));
    // (The low bit marks Thumb code on 32-bit Arm, in one and not the other.)
    w.passed = w.passed || (ip | 1U) == (main_return | 1U);
    return ++w.frames < 32 ? _URC_NO_REASON : _URC_END_OF_STACK;
}

void handler(int /*signal*/, siginfo_t* /*info*/, void* /*context*/)
{
    walk w;
    _Unwind_Backtrace(step, &w);
    std::printf("%s\n", w.passed ? "passed" : "stopped");
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace

int main()
{
    // As the shim's handlers are set: on a stack of their own, with
    // SA_SIGINFO (the frame some targets lay out for those differs from a
    // plain handler's).
    static std::array<char, 65536> signal_stack{};
    stack_t alt{};
    alt.ss_sp = signal_stack.data();
    alt.ss_size = signal_stack.size();
    sigaltstack(&alt, nullptr);
    struct sigaction action {};
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGABRT, &action, nullptr);
    return raising();
}
