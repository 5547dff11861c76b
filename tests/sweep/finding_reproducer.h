// Replays of the allocation sweep's runs, the proof of its library findings:
// vectors/library_calls.c, a standalone C program making the self-test's
// library calls in its order on its vectors (written in from the program's
// own data), with the run's allocation failed. Built with this build's C
// compiler against the program's libcrypto and run alone, it shows whether
// the library fails the same way without the program. Also the report for
// an upstream bug report.
#pragma once

#include "selftest_run.h"

#include <filesystem>
#include <string>
#include <vector>

// Why no replay can be built in this build, or "" when one can: OpenSSL
// only (BoringSSL has no allocator hooks; wolfSSL's compatibility layer has
// other headers and hook types).
std::string replays_unavailable();

// What shapes a run beyond the program and the library: the configuration
// file it reads, with the files that includes, and the library's other
// variables (OPENSSL_*), as a run with `env` on top of the test's
// environment has them. A reproducer carries them all.
struct library_inputs {
    std::string file;                    // the configuration file read
    bool missing = false;                // it could not be read
    std::string text;                    // its text, every .include put in its place
    std::vector<std::string> included;   // the files it included
    std::vector<std::string> variables;  // OPENSSL_* but OPENSSL_CONF, NAME=value
};
library_inputs inputs_of(const std::vector<std::string>& env);
// The inputs of a run the suite judges (suite_environment).
library_inputs suite_inputs();
// The lines of a configuration that decide what the library does when it
// loads it: what it loads at start-up (openssl_conf and the modules its
// section names: providers, ssl_conf, engines, alg_section, random) and
// config_diagnostics.
std::vector<std::string> lines_that_matter(const library_inputs& inputs);
// The report's lines naming the inputs, and what the reproducer does with them.
std::string inputs_report(const library_inputs& inputs);

// The allocation a replay fails: the `allocation`-th inside its `call`-th
// library call, both from 1 (call 0: the `allocation`-th of the run;
// allocation 0: none, and no allocator hooks of its own).
struct replay_point {
    int call = 0;
    long allocation = 0;
};

// The replay's source, failing `point`, reporting a hang after `hang_seconds`,
// under `inputs`.
std::string replay_source(const replay_point& point, int hang_seconds, const library_inputs& inputs);

struct replay_build {
    std::filesystem::path program;     // empty when it could not be built
    std::string why_not;               // then: why
    std::vector<std::string> command;  // the build command used
    std::string build_output;          // what the compiler wrote
};

// Writes the replay into `dir` (reproducer.c) and builds it there
// (reproducer), with `compiler` ("": this build's C compiler), under
// `inputs` (those of the suite's runs unless given).
replay_build build_replay(const replay_point& point, int hang_seconds, const std::filesystem::path& dir,
                          const std::string& compiler = "", const library_inputs& inputs = suite_inputs());
// The same for the program that only loads the configuration of `inputs`
// (configuration_replay.c).
replay_build build_configuration_replay(const library_inputs& inputs, const std::filesystem::path& dir);
// The loaded libcrypto's version, file and build id, one to a line.
std::string library_lines();

// How a sweep run is replayed.
struct replay_settings {
    std::vector<std::string> play{};         // SHIM_PLAY_*: the library bug the shim plays
    int hang_seconds = 5;                    // a run still going after this long hangs
    std::string compiler{};                  // "": this build's C compiler
    library_inputs inputs = suite_inputs();  // the configuration and environment of the runs
};

struct reproduction {
    bool reproduced = false;
    bool buildable = true;  // false: no replay could be built, so nothing was shown either way
    std::string shown;      // what the replay did, in a few words
    std::filesystem::path directory;
};

// For a run of the sweep that the library ended at allocation `point`
// (`message`: the first line the run wrote on standard error), in `dir`:
// writes and builds the replay, runs it alone (with the shim preloaded only
// to play the library's bug, when one is played), and writes report.txt. It
// reproduces the finding when it ends the same way, by the same signal
// with the same first line on standard error, or in a hang in the same
// library frames. The replay fails the allocation where the run's came: its
// number within the program's call in progress, in the call of the same
// number (ReplayMakesTheProgramsCalls shows the replay's calls and their
// allocations to be the program's).
reproduction reproduce_finding(long point, const selftest_run& run, const library_finding& finding,
                               const std::string& message, const std::filesystem::path& dir,
                               const replay_settings& settings);
