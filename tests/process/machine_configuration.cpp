// The machine's own library configuration and the caller's environment.
// The machine's configuration, as `make run` meets it, is a case of its own:
// every other runs under the suite's (suite_environment). Whatever the
// configuration makes the library do to the program, the program must still
// give three lines and a status that says them; what the library keeps at
// exit, or how it breaks, under this configuration is the library's finding
// when a program that only loads the configuration shows the same.
#include "finding_reproducer.h"
#include "selftest_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string kept(const valgrind_totals& t)
{
    return std::to_string(t.in_use_bytes - t.suppressed_bytes) + " bytes in " + std::to_string(t.in_use_blocks) +
           " blocks in use at exit, " + std::to_string(t.errors) + " errors (valgrind)";
}

// What a run ended with, in a few words.
std::string ending(const process_result& p)
{
    return p.timed_out     ? "it did not end"
           : p.signal != 0 ? "it ended by " + signal_name(p.signal)
                           : "it exited with status " + std::to_string(p.exit_code) +
                                 (p.err.empty() ? "" : ", writing \"" + p.err.substr(0, p.err.find('\n')) + "\"");
}

// The finding's report and its line in the summary.
void write_finding(const std::filesystem::path& dir, const library_inputs& inputs, const std::string& what,
                   const std::string& program_side, const std::string& library_side, const std::string& logs)
{
    std::ostringstream report;
    report << "Library finding under this machine's library configuration (rsa-oaep-selftest's test suite)\n\n"
           << library_lines() << "what: " << what << "\n"
           << "the self-test under it: " << program_side << "\n"
           << "a program that only loads it (reproducer.c, no key, no RSA call): " << library_side << "\n"
           << inputs_report(inputs)
           << "build and run: cc -o reproducer reproducer.c -lcrypto && valgrind --leak-check=full "
              "--show-leak-kinds=all ./reproducer\n"
           << logs;
    std::ofstream(dir / "report.txt") << report.str();
    const std::string line =
        "library finding under this machine's configuration: " + what + " under " + inputs.file +
        (inputs.included.empty() ? "" : " (which includes " + joined(inputs.included, "; ") + ")") +
        ", as a program that only loads it does; reproducer and report in " + dir.string() + "/";
    std::ofstream(dir / "summary.txt") << line << "\n";
    std::printf("%s\n", line.c_str());
}

}  // namespace

TEST(MachineConfiguration, WhatTheLibraryAloneKeepsOrBreaksIsAFinding)
{
    if (SELFTEST_ON_BORINGSSL || SELFTEST_ON_WOLFSSL) {
        GTEST_SKIP() << "only OpenSSL reads a library configuration (OPENSSL_CONF, openssl.cnf)";
    }
    const std::filesystem::path dir = MACHINE_FINDINGS_DIR;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const library_inputs inputs = inputs_of({});
    std::printf("machine configuration: %s%s\n", inputs.file.c_str(), inputs.missing ? " (missing)" : "");

    const selftest_run plain = run_selftest({.suite_configuration = false});
    if (const std::string malformed = what_is_malformed(plain); !malformed.empty()) {
        // The library broke the run: the library's when loading the
        // configuration alone breaks it too.
        const replay_build build = build_configuration_replay(inputs, dir);
        ASSERT_FALSE(build.program.empty())
            << malformed << " under " << inputs.file
            << ", and no reproducer shows whether the library alone does: " << build.why_not << "\n"
            << describe(plain);
        const selftest_run alone = run_selftest({.program = build.program.string(), .suite_configuration = false});
        const bool broken = alone.process.timed_out || alone.process.signal != 0 || alone.process.exit_code != 0;
        ASSERT_TRUE(broken) << malformed << " under " << inputs.file
                            << ", where the library alone loads it and exits 0: the program's fault\n"
                            << describe(plain);
        write_finding(dir, inputs, "loading it breaks the library: " + ending(alone.process), ending(plain.process),
                      ending(alone.process), "its standard error:\n" + alone.process.err);
        return;
    }
    if (!valgrind_available()) {
        GTEST_SKIP() << "the program gives its lines under " << inputs.file << "; what the library keeps is not "
                     << "measured: " << no_valgrind_reason();
    }
    // Its exit status is valgrind's here; its lines were checked above.
    const selftest_run under = run_selftest({.valgrind = true, .suite_configuration = false});
    const valgrind_totals program = valgrind_totals_of(under.valgrind_log);
    ASSERT_GE(program.in_use_bytes, 0) << describe(under);
    if (program.in_use_bytes == program.suppressed_bytes && program.errors == 0) {
        return;  // it keeps nothing here
    }
    const replay_build build = build_configuration_replay(inputs, dir);
    ASSERT_FALSE(build.program.empty()) << "the program under " << inputs.file << ": " << kept(program)
                                        << ", and no reproducer shows whether the library alone keeps it: "
                                        << build.why_not;
    const selftest_run alone =
        run_selftest({.valgrind = true, .program = build.program.string(), .suite_configuration = false});
    const valgrind_totals library = valgrind_totals_of(alone.valgrind_log);
    ASSERT_EQ(kept(program), kept(library))
        << "under " << inputs.file << " the program keeps more than a program that only loads the configuration: "
        << "the difference is the program's\n--- the program:\n"
        << describe(under) << "\n--- the library alone (" << build.program.string() << "):\n"
        << describe(alone);
    write_finding(dir, inputs, "the library keeps " + kept(library), kept(program), kept(library),
                  "the reproducer's valgrind log:\n" + alone.valgrind_log + "\nthe self-test's valgrind log:\n" +
                      under.valgrind_log);
}

// Whatever of the library's and the shim's variables the shell that
// started the suite holds, the runs the suite judges leave out: each row
// would fail every vector, or the first, if it reached the program.
// (A preload of the caller's is left out the same way; check-preload keeps
// the tests from setting one.)
struct caller_case {
    const char* name;
    std::vector<std::string> variables;  // set in the suite's own environment
    bool shim;
};
const std::vector<caller_case> caller_cases = {
    {"configuration_with_only_the_null_provider", {"OPENSSL_CONF=" FIXTURE_DIR "/null_provider.cnf"}, false},
    {"test_library_failing_a_call", {"SHIM_FAIL=RSA_new:1"}, true},
};

void PrintTo(const caller_case& c, std::ostream* out)
{
    *out << c.name;
}

// Sets variables in this test's own environment for its lifetime.
class environment_override {
public:
    explicit environment_override(const std::vector<std::string>& variables)
    {
        for (const auto& v : variables) {
            const std::string name = v.substr(0, v.find('='));
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
            setenv(name.c_str(), v.substr(name.size() + 1).c_str(), 1);
        }
    }
    ~environment_override()
    {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    environment_override(const environment_override&) = delete;
    environment_override& operator=(const environment_override&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class CallersEnvironment : public testing::TestWithParam<caller_case> {};

TEST_P(CallersEnvironment, NeverReachesTheProgramJudged)
{
    const caller_case& c = GetParam();
    if ((SELFTEST_ON_BORINGSSL || SELFTEST_ON_WOLFSSL || !SELFTEST_HAS_PROVIDERS) &&
        c.variables.front().starts_with("OPENSSL_CONF=")) {
        GTEST_SKIP() << "only OpenSSL 3.0 and later load providers from a configuration file";
    }
    const environment_override set(c.variables);
    const selftest_run run = run_selftest({.shim = c.shim});
    expect_well_formed(run);
    EXPECT_TRUE(all_lines_pass(run)) << describe(run);
    EXPECT_EQ(run.process.exit_code, 0) << describe(run);
}

INSTANTIATE_TEST_SUITE_P(Each, CallersEnvironment, testing::ValuesIn(caller_cases),
                         [](const testing::TestParamInfo<caller_case>& info) { return std::string(info.param.name); });
