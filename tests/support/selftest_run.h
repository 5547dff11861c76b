// Runs the self-test binary the way the tests need it: plain, with the
// libcrypto shim preloaded, as the copy with a corrupted vector, or under
// valgrind; and reads back what the shim counted.
#pragma once

#include "process.h"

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

// The command that runs a program built here: the program itself, or under
// the emulator when the build is for another architecture.
std::vector<std::string> program_command(const std::string& program);
bool emulated();
// Why the valgrind cases do not run in this build (when they do not).
std::string no_valgrind_reason();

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
    bool shim = false;  // preload the libcrypto shim and read its report
    std::optional<alteration> alter{};
    bool valgrind = false;
    bool stdout_to_file = false;  // a regular file instead of a pipe
    // libcrypto leaks inside its own start-up when an allocation there fails;
    // such runs check the program's key objects instead of LeakSanitizer.
    bool library_may_leak = false;
    int timeout_seconds = 120;
    // Further valgrind suppression files, for what one configuration makes
    // the library keep (the FIPS module it loads).
    std::vector<std::string> suppressions{};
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
// wrong, or "" when the run is well formed.
std::string well_formed_fault(const selftest_run& run);

// The same, as a test expectation.
void expect_well_formed(const selftest_run& run);

// valgrind found no memory error and nothing still in use at exit.
void expect_valgrind_clean(const selftest_run& run);
