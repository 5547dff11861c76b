// The self-test as users run it: exact output and status on a working
// library, whatever the command line says.

#include "selftest_run.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(Program, PassesAllThreeVectorsWithRandomSeeds)
{
    const selftest_run run = run_selftest({});
    EXPECT_EQ(run.process.out, all_passed_output) << describe(run);
    EXPECT_EQ(run.process.exit_code, 0) << describe(run);
    EXPECT_EQ(run.process.err, "");
}

TEST(Program, FreesEverythingUnderValgrind)
{
    if (!valgrind_available()) {
        GTEST_SKIP() << no_valgrind_reason();
    }
    const selftest_run run = run_selftest({.valgrind = true});
    EXPECT_EQ(run.process.out, all_passed_output) << describe(run);
    EXPECT_EQ(run.process.exit_code, 0) << describe(run);
    expect_valgrind_clean(run);
}

TEST(Program, MakesOneKeyEncryptionAndTwoDecryptionsPerVector)
{
    const selftest_run run = run_selftest({.shim = true});
    expect_well_formed(run);
    ASSERT_TRUE(run.report.present) << describe(run);
    EXPECT_EQ(run.report.keys_created, 3);
    EXPECT_EQ(run.report.encryptions, 3);
    EXPECT_EQ(run.report.decryptions, 6);
}

// The library functions the program imports, by their OpenSSL names
// (wolfSSL's compatibility layer prefixes them with "wolfSSL_").
std::set<std::string> imported_functions()
{
    const process_result syms = run_process({"/usr/bin/readelf", "--dyn-syms", "-W", SELFTEST_BINARY});
    EXPECT_EQ(syms.exit_code, 0) << describe(syms);
    std::set<std::string> imported;
    std::istringstream lines(syms.out);
    for (std::string line; std::getline(lines, line);) {
        // Num: Value Size Type Bind Vis Ndx Name; Ndx UND for an import
        const auto f = words(line);
        if (f.size() >= 8 && f[6] == "UND") {
            std::string name = f[7].substr(0, f[7].find('@'));
            if (name.starts_with("wolfSSL_")) {
                name = name.substr(8);
            }
            imported.insert(name);
        }
    }
    return imported;
}

// The program does its job and nothing more: it makes the library calls it
// needs, and none that fetch or print the library's error texts, seed or
// configure the random source, check keys, or read configuration, files or
// the environment.
TEST(Program, ImportsNothingBeyondItsJob)
{
    const std::set<std::string> imported = imported_functions();
    for (const char* needed : {"RSA_new", "RSA_free", "RSA_public_encrypt", "RSA_private_decrypt"}) {
        EXPECT_EQ(imported.count(needed), 1U) << needed << " is not imported: the symbol table was not read";
    }
    const std::vector<std::string> forbidden_prefixes = {
        "ERR_",          "RAND_",  "CONF_", "NCONF_",        "OPENSSL_config", "OPENSSL_init",  "OSSL_PROVIDER_",
        "OSSL_LIB_CTX_", "BIO_",   "PEM_",  "RSA_check_key", "RSA_print",      "EVP_",          "fopen",
        "open",          "read",   "fread", "fgets",         "getenv",         "secure_getenv", "getline",
        "scanf",         "fscanf", "stat",  "dlopen",        "perror",         "strerror"};
    for (const std::string& name : imported) {
        for (const std::string& prefix : forbidden_prefixes) {
            EXPECT_FALSE(name.starts_with(prefix)) << name << " is imported";
        }
    }
}

struct argument_case {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const argument_case& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramArguments : public testing::TestWithParam<argument_case> {};

TEST_P(ProgramArguments, ChangeNothing)
{
    const selftest_run run = run_selftest({.args = GetParam().args});
    EXPECT_EQ(run.process.out, all_passed_output) << describe(run);
    EXPECT_EQ(run.process.exit_code, 0) << describe(run);
    EXPECT_EQ(run.process.err, "");
}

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
