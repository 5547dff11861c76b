// Dies of SIGSEGV the way the preloaded shim makes the self-test die, and
// does nothing else: what an emulator writes while running it is the
// emulator's own report of its guest's signal.
#include <csignal>

int main()
{
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    return 0;
}
