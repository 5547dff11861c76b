// The self-test as users run it: exact output and status on a working
// library, whatever the command line says.

#include "selftest_run.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

// Runs the self-test binary as a child process and compares what it prints, its exit status and
// its library calls with fixed expectations. The runs go through run_selftest, whose options add
// valgrind, the shim or arguments, while the import check reads the binary's symbol table instead.
// The expected output is one success line per vector, three in all, compared exactly, so an extra
// or missing line fails.
const std::string all_passed = round_trip_ok + "\n" + round_trip_ok + "\n" + round_trip_ok + "\n";

TEST(Program, PassesAllThreeVectorsWithRandomSeeds)
{
    const selftest_run run = run_selftest({});
    EXPECT_EQ(run.process.out, all_passed) << describe(run);
    EXPECT_EQ(run.process.exit_code, 0) << describe(run);
    EXPECT_EQ(run.process.err, "");
}

TEST(Program, FreesEverythingUnderValgrind)
{
    if (!valgrind_available()) {
        GTEST_SKIP() << "valgrind is not used in this build";
    }
    const selftest_run run = run_selftest({.valgrind = true});
    EXPECT_EQ(run.process.out, all_passed) << describe(run);
    EXPECT_EQ(run.process.exit_code, 0) << describe(run);
    expect_valgrind_clean(run);
}

TEST(Program, MakesOneKeyEncryptionAndTwoDecryptionsPerVector)
{
    const selftest_run run = run_selftest({.shim = true});
    expect_well_formed(run);
    // Stops the test here, since the counts below mean nothing without a report.
    ASSERT_TRUE(run.report.present) << describe(run);
    EXPECT_EQ(run.report.keys_created, 3);
    EXPECT_EQ(run.report.encryptions, 3);
    // Two decryptions for each of three vectors give 6.
    EXPECT_EQ(run.report.decryptions, 6);
}

// The program does its job with these library functions and no others: no
// key checks, no error queue, no random-source setup.
TEST(Program, ImportsOnlyTheLibraryCallsItNeeds)
{
    const process_result nm = run_process({"/usr/bin/nm", "-D", "--undefined-only", SELFTEST_BINARY});
    ASSERT_EQ(nm.exit_code, 0) << describe(nm);
    std::set<std::string> imported;
    std::istringstream lines(nm.out);
    // An undefined symbol has no address, so nm prints two fields, as in "U RSA_new@VERSION".
    for (std::string kind, name; lines >> kind >> name;) {
        // Cuts the symbol version off; without an '@', find gives npos and the whole name stays.
        name = name.substr(0, name.find('@'));
        // Names outside these families, such as libc's, stay out of the comparison.
        for (const char* prefix : {"RSA_", "BN_", "EVP_", "OPENSSL_", "CRYPTO_", "ERR_", "RAND_", "OSSL_"}) {
            if (name.starts_with(prefix)) {
                imported.insert(name);
            }
        }
    }
    const std::set<std::string> expected = {"RSA_new",
                                            "RSA_free",
                                            "BN_bin2bn",
                                            "BN_free",
                                            "RSA_set0_key",
                                            "RSA_set0_factors",
                                            "RSA_set0_crt_params",
                                            "RSA_public_encrypt",
                                            "RSA_private_decrypt"};
    // Set equality fails both ways: on an import not listed and on a listed one that is gone.
    EXPECT_EQ(imported, expected);
}

struct argument_case {
    const char* name;
    std::vector<std::string> args;
};

class ProgramArguments : public testing::TestWithParam<argument_case> {};

TEST_P(ProgramArguments, ChangeNothing)
{
    const selftest_run run = run_selftest({.args = GetParam().args});
    EXPECT_EQ(run.process.out, all_passed) << describe(run);
    EXPECT_EQ(run.process.exit_code, 0) << describe(run);
    EXPECT_EQ(run.process.err, "");
}

// The case name becomes part of the test's name, so it must be unique and use only letters, digits
// and underscores. The 100000-byte argument stays below Linux's usual limit of 131072 bytes for a
// single one.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramArguments,
    testing::Values(argument_case{"none", {}},
                    argument_case{"options", {"--help", "-h", "--version", "-v", "--fail", "--", "-"}},
                    argument_case{"vector_index", {"1"}}, argument_case{"format_directives", {"%s%s%s%n", "%d"}},
                    argument_case{"binary_bytes", {"\x01\x02\x7f\x80\xfe\xff", "\x1b[31m", "\xc3\x28"}},
                    argument_case{"very_long", {std::string(100000, 'A')}},
                    argument_case{"many", std::vector<std::string>(2000, "x")}),
    [](const testing::TestParamInfo<argument_case>& info) { return std::string(info.param.name); });

}  // namespace
