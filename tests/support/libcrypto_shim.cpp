// A test library preloaded into the self-test to put faults at its boundary
// with libcrypto. The real library still does every piece of work that a
// case does not replace. Set up from the environment of the test run:
//
//   SHIM_FAIL=FUNC:N[,FUNC:N...]  the program's Nth call of FUNC fails
//                                 (RSA_new, BN_bin2bn, RSA_set0_key,
//                                 RSA_set0_factors, RSA_set0_crt_params,
//                                 RSA_public_encrypt, RSA_private_decrypt)
//   SHIM_LENGTH=FUNC:N@D[,...]    that encryption or decryption reports D bytes
//                                 more than it wrote (D = -1: one fewer)
//   SHIM_GARBLE=FUNC:N@I[,...]    that call's output byte I is flipped
//   SHIM_CRASH=FUNC:N[,...]       the process dies of SIGSEGV as that call is
//                                 made (RSA_free counts here too)
//   SHIM_RAND=fail                the random source fails every request
//   SHIM_RAND=seed:LIST           the k-th OAEP seed drawn (k = 0, 1, 2) is the
//                                 vectors' recipe seed when k is in LIST (say
//                                 "02"), else bytes of a fixed stream
//   SHIM_ALLOC_FAIL=N             the library's Nth allocation fails (0: none,
//                                 only counted); the report says whether it
//                                 was reached and failed
//   SHIM_REPORT=FILE              counts written there at exit
//
// With SHIM_ALLOC_FAIL set (the allocation sweep) a run that does not end by
// itself still reports: on SIGABRT, SIGSEGV, SIGBUS, SIGFPE or SIGILL, and on
// SIGUSR1, which the sweep sends to a run that hangs, the shim writes its
// counts, the program call in progress, the program's calls returned so far
// and the stack, then hands the signal on to the handler there before: the
// default one ends the process by it, a sanitizer's reports it as its own.
// Each frame says which object it is in (the program, the libcrypto, libc
// and the loader, the shim, another) and the function's name only when the
// address lies inside that exported function; otherwise the object and
// offset alone (static functions have no exported name, and the nearest
// exported one would mislead).
//
// Calls count only when they come from the program itself, not from inside
// libcrypto, so "the Nth call" means the program's Nth. Built against
// BoringSSL it interposes the same calls; SHIM_RAND and SHIM_ALLOC_FAIL need
// OpenSSL's random-source and allocator hooks and abort there. Built against
// wolfSSL, whose compatibility headers rename every function to a wolfSSL_
// one by macro, it interposes those names; its allocator hooks are
// OpenSSL's, and its random source is replaced at wc_RNG_GenerateBlock,
// through which its OAEP draws every seed (its RAND method reaches only
// RAND_bytes). Which library it is built against, CMake says
// (SELFTEST_ON_BORINGSSL, SELFTEST_ON_WOLFSSL).

#include "shim_report_fields.h"
#include "vector_recipe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>
#include <unwind.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if SELFTEST_ON_WOLFSSL
#include <wolfssl/wolfcrypt/random.h>
#endif

#if SELFTEST_ON_BORINGSSL
using length_type = std::size_t;  // BoringSSL passes buffer lengths as size_t
#else
using length_type = int;
#endif

// The name the library exports for one of the functions above, after the
// headers' renaming macros (RSA_new is wolfSSL_RSA_new on wolfSSL).
#define SHIM_QUOTE(name) #name
#define EXPORTED_NAME(name) SHIM_QUOTE(name)

namespace {

enum func : std::size_t {
    f_rsa_new,
    f_bn_bin2bn,
    f_set0_key,
    f_set0_factors,
    f_set0_crt,
    f_encrypt,
    f_decrypt,
    f_rsa_free,
    f_count
};
constexpr std::array<std::string_view, f_count> func_names = {"RSA_new",
                                                              "BN_bin2bn",
                                                              "RSA_set0_key",
                                                              "RSA_set0_factors",
                                                              "RSA_set0_crt_params",
                                                              "RSA_public_encrypt",
                                                              "RSA_private_decrypt",
                                                              "RSA_free"};

// One marked call: FUNC's Nth call from the program, with the mark's number
// (the length change or the byte to flip; 0 when the mark gives none).
struct mark {
    func f = f_count;
    int call = 0;
    int arg = 0;
};

constexpr int max_marks = 8;
struct marks {
    std::array<mark, max_marks> m{};
    int used = 0;
    [[nodiscard]] const mark* hit(func f, int call) const
    {
        for (int i = 0; i < used; ++i) {
            if (m.at(i).f == f && m.at(i).call == call) {
                return &m.at(i);
            }
        }
        return nullptr;
    }
};

struct shim_state {
    marks fail, length_change, garble, crash;
    std::array<int, f_count> calls{};
    enum { rand_untouched, rand_fail, rand_seed } rand_mode = rand_untouched;
    std::array<bool, 8> seed_for{};
    int seeds_drawn = 0;
    std::uint64_t stream = 0x5eed5eed5eed5eedULL;
    long alloc_fail_at = -1;
    long allocations = 0;
    bool alloc_failed = false;
    bool hooks_installed = false;
    std::array<const RSA*, 16> live_keys{};
    const RSA* latest_key = nullptr;  // from the program's latest RSA_new call
    func in_call = f_count;           // the program's call in progress
    int calls_done = 0;               // the program's calls the library had returned from
    long first_call_allocations = 0;  // the allocations when the first of them returned
    int keys_created = 0;
    int keys_freed = 0;
    const char* report = nullptr;
    std::uintptr_t prog_lo = 0, prog_hi = 0;
    const void* shim_base = nullptr;
    const void* library_base = nullptr;  // the libcrypto RSA_new comes from
} state;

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

// FUNC:N or FUNC:N@ARG, comma-separated.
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
        const std::string_view numbers = item.substr(colon + 1);
        const std::size_t at = numbers.find('@');
        next.call = whole_number(numbers.substr(0, at));
        if (at != std::string_view::npos) {
            next.arg = whole_number(numbers.substr(at + 1));
        }
    }
}

bool from_program(const void* return_address)
{
    const auto a = reinterpret_cast<std::uintptr_t>(return_address);
    return a >= state.prog_lo && a < state.prog_hi;
}

// Counts the program's call and says which faults apply to it; a crash
// comes at once, before the library sees the call.
struct call_site {
    bool program;
    bool fail = false;
    const mark* length_change = nullptr;
    const mark* garble = nullptr;
    call_site(func f, const void* return_address) : program(from_program(return_address))
    {
        if (program) {
            const int n = ++state.calls[f];
            if (state.crash.hit(f, n) != nullptr) {
                // The default action, whatever handler a sanitizer runtime set.
                std::signal(SIGSEGV, SIG_DFL);
                std::raise(SIGSEGV);
            }
            fail = state.fail.hit(f, n) != nullptr;
            length_change = state.length_change.hit(f, n);
            garble = state.garble.hit(f, n);
        }
    }
};

// Marks the program's call as in progress while the library works on it.
struct in_call {
    bool program;
    in_call(const call_site& call, func f) : program(call.program)
    {
        if (program) {
            state.in_call = f;
        }
    }
    ~in_call()
    {
        if (program) {
            state.in_call = f_count;
            if (++state.calls_done == 1) {
                state.first_call_allocations = state.allocations;
            }
        }
    }
    in_call(const in_call&) = delete;
    in_call& operator=(const in_call&) = delete;
};

template <class F> F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

#if !SELFTEST_ON_BORINGSSL
std::uint64_t next_stream_word()
{
    std::uint64_t z = (state.stream += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31U);
}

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

#endif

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

void install_reporting_handlers();

__attribute__((constructor)) void shim_start()
{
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
        state.hooks_installed = CRYPTO_set_mem_functions(shim_malloc, shim_realloc, shim_free) == 1;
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
    parse_marks(std::getenv("SHIM_CRASH"), state.crash);
    state.report = std::getenv("SHIM_REPORT");
    if (const char* r = std::getenv("SHIM_RAND")) {
        const std::string_view mode = r;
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
#if SELFTEST_ON_BORINGSSL
        std::abort();
#elif !SELFTEST_ON_WOLFSSL
        if (RAND_set_rand_method(&shim_rand_method) != 1) {
            std::abort();
        }
#endif
    }
}

// What the shim counted, in one line of NAME=number fields, and with
// `stack` the frames after it, one a line.
void write_report(int signal_number, const char* stack, std::size_t stack_length)
{
    if (state.report == nullptr) {
        return;
    }
    const auto live =
        std::count_if(state.live_keys.begin(), state.live_keys.end(), [](const RSA* k) { return k != nullptr; });
    // Live keys other than the one the program's latest RSA_new made: those
    // of vectors already finished.
    const auto stale = std::count_if(state.live_keys.begin(), state.live_keys.end(),
                                     [](const RSA* k) { return k != nullptr && k != state.latest_key; });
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
    std::array<char, 640> line{};
    int n = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        n += std::snprintf(line.data() + n, line.size() - static_cast<std::size_t>(n), "%s=%ld ",
                           shim_field_names.at(i), value.at(i));
    }
    n += std::snprintf(line.data() + n, line.size() - static_cast<std::size_t>(n), "in_call=%s\n", call);
    const int fd = open(state.report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line.data(), static_cast<std::size_t>(n)) != n ||
            (stack_length > 0 && write(fd, stack, stack_length) != static_cast<ssize_t>(stack_length))) {
            std::abort();
        }
        close(fd);
    }
}

__attribute__((destructor)) void shim_stop()
{
    write_report(0, nullptr, 0);
}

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

SHIM_HANDLER_ALIGN void report_and_end(int signal_number, siginfo_t* info, void* /*context*/)
{
    frames f;
    _Unwind_Backtrace(collect_frame, &f);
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

}  // namespace

namespace {

using crypt_fn = int (*)(length_type, const unsigned char*, unsigned char*, RSA*, int);

// An encryption or decryption with this call's faults: failed, or done by
// the real library and then with one output byte flipped or its length
// misreported.
int crypt(const call_site& call, func call_func, crypt_fn real, length_type flen, const unsigned char* from,
          unsigned char* to, RSA* rsa, int padding)
{
    if (call.fail) {
        return -1;
    }
    int n = 0;
    {
        const in_call working(call, call_func);
        n = real(flen, from, to, rsa, padding);
    }
    if (call.garble != nullptr) {
        if (call.garble->arg < 0 || call.garble->arg >= n) {
            std::abort();  // the byte must be one the library wrote
        }
        to[call.garble->arg] ^= 0x01U;
    }
    return call.length_change != nullptr && n > 0 ? n + call.length_change->arg : n;
}

}  // namespace

// The interposed functions: same signatures as libcrypto's.
extern "C" {

RSA* RSA_new(void)
{
    static const auto real = next<RSA* (*)()>(EXPORTED_NAME(RSA_new));
    const call_site call(f_rsa_new, __builtin_return_address(0));
    if (call.fail) {
        return nullptr;
    }
    RSA* key = nullptr;
    {
        const in_call working(call, f_rsa_new);
        key = real();
    }
    if (call.program) {
        state.latest_key = key;
    }
    if (call.program && key != nullptr) {
        ++state.keys_created;
        auto* slot = std::find(state.live_keys.begin(), state.live_keys.end(), nullptr);
        if (slot != state.live_keys.end()) {
            *slot = key;
        }
    }
    return key;
}

void RSA_free(RSA* r)
{
    static const auto real = next<void (*)(RSA*)>(EXPORTED_NAME(RSA_free));
    const call_site call(f_rsa_free, __builtin_return_address(0));
    if (r != nullptr && call.program) {
        ++state.keys_freed;
        std::replace(state.live_keys.begin(), state.live_keys.end(), static_cast<const RSA*>(r),
                     static_cast<const RSA*>(nullptr));
    }
    const in_call working(call, f_rsa_free);
    real(r);
}

BIGNUM* BN_bin2bn(const unsigned char* s, length_type len, BIGNUM* ret)
{
    static const auto real = next<BIGNUM* (*)(const unsigned char*, length_type, BIGNUM*)>(EXPORTED_NAME(BN_bin2bn));
    const call_site call(f_bn_bin2bn, __builtin_return_address(0));
    const in_call working(call, f_bn_bin2bn);
    return call.fail ? nullptr : real(s, len, ret);
}

int RSA_set0_key(RSA* r, BIGNUM* n, BIGNUM* e, BIGNUM* d)
{
    static const auto real = next<int (*)(RSA*, BIGNUM*, BIGNUM*, BIGNUM*)>(EXPORTED_NAME(RSA_set0_key));
    const call_site call(f_set0_key, __builtin_return_address(0));
    const in_call working(call, f_set0_key);
    return call.fail ? 0 : real(r, n, e, d);
}

int RSA_set0_factors(RSA* r, BIGNUM* p, BIGNUM* q)
{
    static const auto real = next<int (*)(RSA*, BIGNUM*, BIGNUM*)>(EXPORTED_NAME(RSA_set0_factors));
    const call_site call(f_set0_factors, __builtin_return_address(0));
    const in_call working(call, f_set0_factors);
    return call.fail ? 0 : real(r, p, q);
}

int RSA_set0_crt_params(RSA* r, BIGNUM* dmp1, BIGNUM* dmq1, BIGNUM* iqmp)
{
    static const auto real = next<int (*)(RSA*, BIGNUM*, BIGNUM*, BIGNUM*)>(EXPORTED_NAME(RSA_set0_crt_params));
    const call_site call(f_set0_crt, __builtin_return_address(0));
    const in_call working(call, f_set0_crt);
    return call.fail ? 0 : real(r, dmp1, dmq1, iqmp);
}

int RSA_public_encrypt(length_type flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    static const auto real = next<crypt_fn>(EXPORTED_NAME(RSA_public_encrypt));
    return crypt(call_site(f_encrypt, __builtin_return_address(0)), f_encrypt, real, flen, from, to, rsa, padding);
}

int RSA_private_decrypt(length_type flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    static const auto real = next<crypt_fn>(EXPORTED_NAME(RSA_private_decrypt));
    return crypt(call_site(f_decrypt, __builtin_return_address(0)), f_decrypt, real, flen, from, to, rsa, padding);
}

#if SELFTEST_ON_WOLFSSL
// wolfSSL's random source, replaced whenever SHIM_RAND is set.
int wc_RNG_GenerateBlock(WC_RNG* rng, byte* output, word32 size)
{
    static const auto real = next<int (*)(WC_RNG*, byte*, word32)>("wc_RNG_GenerateBlock");
    if (state.rand_mode == shim_state::rand_untouched) {
        return real(rng, output, size);
    }
    return shim_rand_bytes(output, static_cast<int>(size)) == 1 ? 0 : RNG_FAILURE_E;
}
#endif

}  // extern "C"
