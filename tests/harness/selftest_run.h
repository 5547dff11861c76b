// Runs the self-test binary the way the tests need it: plain, with the
// shim preloaded, as the copy with a corrupted vector, or under
// valgrind; and reads back what the shim counted.
#pragma once

#include "process.h"

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

inline const std::string round_trip_ok = "Encryption/decryption successful!";
inline const std::string encryption_failed = "Encryption failed!";
inline const std::string decryption_failed = "Decryption failed!";
inline std::string vector_passed(int index)
{
    return "Vector " + std::to_string(index) + " passed!";
}
// The whole output of a run on a working library with random seeds.
inline const std::string all_passed_output = round_trip_ok + "\n" + round_trip_ok + "\n" + round_trip_ok + "\n";

// The command that runs a program built here: the program itself, or under
// the emulator when the build is for another architecture; guest_env, in an
// emulated build only, is set for the program and not for the emulator.
std::vector<std::string> program_command(const std::string& program, const std::vector<std::string>& guest_env = {});
bool emulated();
// The command that runs a program built here with the shim preloaded,
// env gaining what the native loader needs: under emulation the library is
// set for the guest alone (qemu-user's -E), never for the emulator's own
// loader. A link for it may be made in scratch.
std::vector<std::string> preloaded_command(const std::string& program, const std::filesystem::path& scratch,
                                           std::vector<std::string>& env);
// The environment of a run the suite judges, as entries for run_process on
// top of `env`: what the library, the shim and valgrind read from
// the environment (OPENSSL_*, SHIM_*, VALGRIND_OPTS, a preload), as whoever
// started the suite had it, is removed unless `env` sets it, and OPENSSL_CONF
// names the suite's own configuration unless `env` names another.
std::vector<std::string> suite_environment(const std::vector<std::string>& env);
// The suite's own configuration file (written in the build tree).
std::string suite_configuration();
// The configuration file a run with `env` on top of the test's environment
// reads: its OPENSSL_CONF, else the library's default file.
std::string configuration_read(const std::vector<std::string>& env);
// The library's variables (OPENSSL_*) a run with `env` on top of the
// test's environment has, as NAME=value.
std::vector<std::string> library_variables(const std::vector<std::string>& env);
// How a person preloads the shim in a shell: the variable's
// assignment, its path quoted for the shell.
std::string preload_for_a_shell();
// Why the valgrind cases do not run in this build (when they do not).
std::string no_valgrind_reason();

// One frame of the stack the shim wrote for a run that did not end by
// itself: which object it is in ("program", "library" — the libcrypto —,
// "runtime" — libc, the loader, the sanitizer runtimes —, "shim", "other",
// or "none" when no object holds the address), the object and offset, and
// the function's name when the address lies within an exported one.
struct stack_frame {
    std::string kind;
    std::string place;     // OBJECT+0xOFFSET
    std::string function;  // "" when not known exactly
    [[nodiscard]] std::string name() const { return function.empty() ? place : function; }
};

// The signal the tests send a run that hangs, for the shim (in sweep mode)
// to write where it is.
inline constexpr int hang_report_signal = SIGUSR1;

struct shim_report {
    bool present = false;
    int hooks = 0;
    long allocations = 0;
    int alloc_failed = 0;
    int keys_created = 0;
    int keys_freed = 0;
    int keys_live = 0;
    int encryptions = 0;
    int decryptions = 0;
    int seeds_drawn = 0;
    // Written by the shim's handlers (sweep mode) when the run ended by a
    // signal or was stopped as hung: the signal, the program's RSA_new
    // calls, the program call in progress ("none" between calls), the live
    // key objects of earlier vectors, and the stack, innermost first.
    int signal = 0;
    int key_calls = 0;
    std::string in_call;
    int stale_keys = 0;
    int calls_done = 0;  // the program's library calls that had returned
    std::vector<stack_frame> stack;
    // Written at every exit: the library's allocations when the program's
    // first library call returned (0 before).
    long first_call_allocations = 0;
    // Where the failed allocation came: the program's call (from 1; 0
    // outside its calls) and its number among that call's allocations.
    int fail_call = 0;
    long fail_call_allocation = 0;
};

// One byte of one vector's stored ciphertext, flipped in a copy of the
// program's file, as a corrupted vector would have it.
struct alteration {
    int vector = 0;
    int byte = 0;
};

struct run_options {
    std::vector<std::string> env{};  // SHIM_*, OPENSSL_CONF, ...
    std::vector<std::string> args{};
    bool shim = false;  // preload the shim and read its report
    std::optional<alteration> alter{};
    bool valgrind = false;
    bool stdout_to_file = false;  // a regular file instead of a pipe
    // libcrypto leaks inside its own start-up when an allocation there fails;
    // such runs check the program's key objects instead of LeakSanitizer.
    bool library_may_leak = false;
    int timeout_seconds = 120;
    // With the shim, a run still going at the limit is sent
    // hang_report_signal and given this long to report before it is killed.
    int report_seconds = 10;
    // Further valgrind suppression files, for what one configuration makes
    // the library keep (the FIPS module it loads).
    std::vector<std::string> suppressions{};
    // Another program run in place of the self-test (a replay of its calls).
    std::string program{};
    // false: the library's environment as the suite was started with it
    // (the machine's configuration), not suite_environment's.
    bool suite_configuration = true;
};

struct selftest_run {
    process_result process;
    std::vector<std::string> lines;  // standard output, split at line breaks
    bool output_ends_with_newline = false;
    shim_report report;
    std::string valgrind_log;
};

selftest_run run_selftest(const run_options& options);

// A copy of the program at `copy` with `a` applied. Throws unless the
// vector's stored ciphertext stands exactly once in the program's file and
// the copy differs from it in that one byte alone.
void write_altered_copy(const alteration& a, const std::filesystem::path& copy);

// Whether valgrind checks can run in this build.
bool valgrind_available();

// The full diagnosis of a run, for assertion messages.
std::string describe(const selftest_run& run);

// Whether all three lines are passing ones.
bool all_lines_pass(const selftest_run& run);

// The checks that hold for every run, whatever was injected: a normal exit
// with 0 or 1, nothing on standard error, exactly three lines from the four
// messages in vector order, exit 0 exactly when all three passed, and (with
// the shim) every key object that was created also freed. Returns what is
// malformed, or "" when the run is well formed.
std::string what_is_malformed(const selftest_run& run);

// The same, as a test expectation.
void expect_well_formed(const selftest_run& run);

// A run the library ended by a signal or hung inside its own code (the
// first frame outside the shim and the C runtime is the library's): the
// signal ("SIGABRT", ..., or "hang") and the library's frames, innermost
// first. A run that ended otherwise, or in the program's code or anywhere
// else, is none.
// "SIGABRT", "SIGSEGV", ..., or "signal N".
std::string signal_name(int signal);

struct library_finding {
    std::string what;
    std::vector<std::string> frames;
    std::string in_call;             // the program's call the library was in
    std::vector<stack_frame> stack;  // the whole stack, innermost first
};
std::optional<library_finding> library_finding_in(const selftest_run& run);

// How and in whose code a run that the shim caught ended, from its stack:
// "it hung in the program's code (OBJECT+0xOFFSET)", "it ended by SIGABRT
// in the library's code (NAME)", ..., or "" when the shim wrote no stack.
std::string how_run_ended(const selftest_run& run);

// For a run the library ended: what is wrong with the part the program
// finished before it. Its output must be whole lines, one per vector
// finished, each one of the four messages for that vector, and every
// finished vector's key object freed. Returns "" when that holds.
std::string finished_part_fault(const selftest_run& run);

// What valgrind counted at exit: the bytes and blocks still in use, those
// of them suppressed, and the errors (-1 where its log does not say).
struct valgrind_totals {
    long in_use_bytes = -1;
    long in_use_blocks = -1;
    long suppressed_bytes = 0;
    long errors = -1;
};
valgrind_totals valgrind_totals_of(const std::string& log);

// valgrind found no memory error and nothing still in use at exit.
void expect_valgrind_clean(const selftest_run& run);
