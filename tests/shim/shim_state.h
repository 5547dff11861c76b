// The shim, preloaded into the self-test to put faults at its boundary
// with libcrypto (target shim, libshim.so), and the state its parts
// share. The real library still does every piece of work that a case does
// not replace. Set up from the environment of the test run:
//
//   SHIM_FAIL=FUNC:N[,FUNC:N...]  the program's Nth call of FUNC fails; FUNC:vV.N
//                                 is the Nth call of FUNC in vector V (from 0:
//                                 the calls after the program's V+1th RSA_new),
//                                 in every variable below
//                                 (RSA_new, BN_bin2bn, RSA_set0_key,
//                                 RSA_set0_factors, RSA_set0_crt_params,
//                                 RSA_public_encrypt, RSA_private_decrypt)
//   SHIM_LENGTH=FUNC:N@D[,...]    that encryption or decryption reports D bytes
//                                 more than it wrote (D = -1: one fewer)
//   SHIM_GARBLE=FUNC:N@I[,...]    that call's output byte I is flipped
//   SHIM_SHORT=FUNC:N@W[,...]     that encryption or decryption reports every
//                                 byte it made but writes fewer: none of them
//                                 (W = 0), all but the first (1) or all but
//                                 the last (2); the others keep what the
//                                 buffer held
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
//   SHIM_CALL_LOG=FILE            each of the program's library calls, in
//                                 order, with the allocations made in it,
//                                 written there at exit (call_log.cpp)
//   SHIM_PLAY_ABORT=FUNC:N[,...]  the shim plays a library that aborts when
//   SHIM_PLAY_HANG=FUNC:N[,...]   an allocation fails inside that call, or
//                                 hangs there (play.cpp; OpenSSL only)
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
//
// The parts, one concern a file: setup.cpp (the environment and start-up),
// bookkeeping.cpp (the calls and key objects counted), hooks.cpp (the
// random source and the allocator), report.cpp (the report file),
// crash_report.cpp (the report of a run that does not end by itself),
// call_log.cpp (the calls logged), play.cpp (the library bugs played),
// unwind_gaps.cpp (unwind tables mended for the reports' stacks) and
// interposers.cpp (the library functions replaced). Only the interposers,
// play.cpp's CRYPTO_set_mem_functions and, on 32-bit Arm and MIPS,
// unwind_gaps.cpp's abort are exported; everything else stays hidden in the
// shim.
#pragma once

#include <openssl/rsa.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if SELFTEST_ON_BORINGSSL
using length_type = std::size_t;  // BoringSSL passes buffer lengths as size_t
#else
using length_type = int;
#endif

// The name the library exports for one of the functions interposed, after
// the headers' renaming macros (RSA_new is wolfSSL_RSA_new on wolfSSL).
#define SHIM_QUOTE(name) #name
#define EXPORTED_NAME(name) SHIM_QUOTE(name)

namespace shim {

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
inline constexpr std::array<std::string_view, f_count> func_names = {"RSA_new",
                                                                     "BN_bin2bn",
                                                                     "RSA_set0_key",
                                                                     "RSA_set0_factors",
                                                                     "RSA_set0_crt_params",
                                                                     "RSA_public_encrypt",
                                                                     "RSA_private_decrypt",
                                                                     "RSA_free"};

// One marked call: FUNC's Nth call from the program, or in one vector, with
// the mark's number (the length change or the byte to flip; 0 when the mark
// gives none).
struct mark {
    func f = f_count;
    int call = 0;
    int arg = 0;
    int vector = -1;  // -1: `call` counts over the whole run
};

inline constexpr int max_marks = 8;
struct marks {
    std::array<mark, max_marks> m{};
    int used = 0;
    // The program's call of `f`: its number in the run, its vector and its
    // number in that vector.
    [[nodiscard]] const mark* hit(func f, int call, int vector, int call_in_vector) const
    {
        for (int i = 0; i < used; ++i) {
            const mark& k = m.at(i);
            if (k.f == f && (k.vector < 0 ? k.call == call : k.vector == vector && k.call == call_in_vector)) {
                return &m.at(i);
            }
        }
        return nullptr;
    }
};

// The key objects the program made and has not freed, however many: slots
// in blocks, the first block here and each further one taken when every
// slot before is in use, kept to the end of the process. A reporting
// handler may read the set at any moment, so a block is linked in only once
// filled in, and a slot changes in a single store.
struct key_block {
    std::array<const RSA*, 16> slot{};
    key_block* next = nullptr;
};
struct live_key_set {
    key_block first{};
    void add(const RSA* key);
    void remove(const RSA* key);
    // The keys in the set other than `except` (nullptr: all of them).
    [[nodiscard]] long count_other_than(const RSA* except) const;
};

struct shim_state {
    marks fail, length_change, garble, short_write, crash;
    marks play_abort, play_hang;  // the played library bugs
    std::array<int, f_count> calls{};
    std::array<int, f_count> vector_calls{};  // since the program's latest RSA_new
    enum { rand_untouched, rand_fail, rand_seed } rand_mode = rand_untouched;
    std::array<bool, 8> seed_for{};
    int seeds_drawn = 0;
    std::uint64_t stream = 0x5eed5eed5eed5eedULL;
    long alloc_fail_at = -1;
    long allocations = 0;
    bool alloc_failed = false;
    bool hooks_installed = false;
    live_key_set live_keys{};
    const RSA* latest_key = nullptr;  // from the program's latest RSA_new call
    func in_call = f_count;           // the program's call in progress
    int calls_done = 0;               // the program's library calls the library had returned from
    long first_call_allocations = 0;  // the allocations when the first of them returned
    long call_start_allocations = 0;  // the allocations when the call in progress began
    int fail_call = 0;                // the program's call the failed allocation came in (from 1; 0: none)
    long fail_call_allocation = 0;    // its number among that call's allocations
    int keys_created = 0;
    int keys_freed = 0;
    const char* report = nullptr;
    std::uintptr_t prog_lo = 0, prog_hi = 0;
    const void* shim_base = nullptr;
    const void* library_base = nullptr;  // the libcrypto RSA_new comes from
    bool reporting = false;              // the reporting handlers are installed
    std::uintptr_t library_return = 0;   // 32-bit Arm: where the library last called the shim (unwind_gaps.cpp)
};
// Set up before any code runs (constinit), in bookkeeping.cpp.
extern shim_state state;

// Counts the program's call and says which faults apply to it; a crash
// comes at once, before the library sees the call.
struct call_site {
    bool program;
    bool fail = false;
    const mark* length_change = nullptr;
    const mark* garble = nullptr;
    const mark* short_write = nullptr;
    call_site(func f, const void* return_address);
};

// Marks the program's call as in progress while the library works on it.
struct in_call {
    bool program;
    in_call(const call_site& call, func f);
    ~in_call();
    in_call(const in_call&) = delete;
    in_call& operator=(const in_call&) = delete;
};

#if !SELFTEST_ON_BORINGSSL
// hooks.cpp: the random bytes SHIM_RAND asks for (wolfSSL's interposer
// hands them out too), and the allocator hooks SHIM_ALLOC_FAIL asks for.
int shim_rand_bytes(unsigned char* buf, int num);
bool install_allocator_hooks();
#if !SELFTEST_ON_WOLFSSL
bool install_random_source();  // OpenSSL's RAND method
#endif
#endif

// call_log.cpp: a program call ended (SHIM_CALL_LOG).
void call_log_end(func f);

// report.cpp: what the shim counted, in one line of NAME=number fields,
// and with `stack` the frames after it, one a line.
void write_report(int signal_number, const char* stack, std::size_t stack_length);

// crash_report.cpp: the handlers that report a run ended by a signal.
void install_reporting_handlers();

// unwind_gaps.cpp: the unwind tables those handlers walk, mended where the
// emulator's are wrong (at start-up, before any handler runs); on 32-bit
// Arm, where the library called into the shim, for the frame past the
// point where the unwinder stops.
void mend_unwind_tables();
void note_library_call(const void* return_address);

}  // namespace shim
