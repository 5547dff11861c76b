// Every outcome the self-test can report, each produced on demand by a fault
// put at the program's boundary with the real libcrypto, with its exact
// output, exit status and the library calls it made; each also run under
// valgrind.

#include "selftest_run.h"

#include <gtest/gtest.h>

#include <array>

namespace {

const std::string& ok = round_trip_ok;
const std::string& enc = encryption_failed;
const std::string& dec = decryption_failed;
const std::string v0 = vector_passed(0);
const std::string v1 = vector_passed(1);
const std::string v2 = vector_passed(2);

// Stored ciphertext lengths of vectors 0, 1 and 2.
constexpr std::array<int, 3> stored_length = {64, 50, 128};

struct fault_case {
    std::string name;
    std::vector<std::string> env;
    std::array<std::string, 3> lines;
    int encryptions;  // the program's calls, as the shim counts them
    int decryptions;
    bool altered = false;
};

void PrintTo(const fault_case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<fault_case> fault_cases()
{
    std::vector<fault_case> c = {
        // A key object that cannot be made or filled is never used.
        {"key_object_not_created_v0", {"SHIM_FAIL=RSA_new:1"}, {enc, ok, ok}, 2, 4},
        {"key_object_not_created_v2", {"SHIM_FAIL=RSA_new:3"}, {ok, ok, enc}, 2, 4},
        {"set0_key_fails_v0", {"SHIM_FAIL=RSA_set0_key:1"}, {enc, ok, ok}, 2, 4},
        {"set0_factors_fails_v1", {"SHIM_FAIL=RSA_set0_factors:2"}, {ok, enc, ok}, 2, 4},
        {"set0_crt_params_fails_v2", {"SHIM_FAIL=RSA_set0_crt_params:3"}, {ok, ok, enc}, 2, 4},
        {"all_key_objects_fail", {"SHIM_FAIL=RSA_new:1,RSA_new:2,RSA_new:3"}, {enc, enc, enc}, 0, 0},

        // Random seeds that repeat the one the stored ciphertexts were made with.
        {"seed_repeated_all", {"SHIM_RAND=seed:012"}, {v0, v1, v2}, 3, 3},
        {"seed_repeated_v1_only", {"SHIM_RAND=seed:1"}, {ok, v1, ok}, 3, 5},
        {"seed_repeated_v0_v2", {"SHIM_RAND=seed:02"}, {v0, ok, v2}, 3, 4},
        {"seed_from_other_stream", {"SHIM_RAND=seed:"}, {ok, ok, ok}, 3, 6},

        // Step 3: the encryption fails or reports the wrong length.
        {"random_source_fails", {"SHIM_RAND=fail"}, {enc, enc, enc}, 3, 0},
        {"only_null_provider", {"OPENSSL_CONF=" FIXTURE_DIR "/null_provider.cnf"}, {enc, enc, enc}, 3, 0},
        {"encryption_fails_v0", {"SHIM_FAIL=RSA_public_encrypt:1"}, {enc, ok, ok}, 3, 4},
        {"encryption_fails_v1", {"SHIM_FAIL=RSA_public_encrypt:2"}, {ok, enc, ok}, 3, 4},
        {"encryption_fails_v2", {"SHIM_FAIL=RSA_public_encrypt:3"}, {ok, ok, enc}, 3, 4},
        {"encryption_one_byte_short_v0", {"SHIM_SHORT=RSA_public_encrypt:1"}, {enc, ok, ok}, 3, 4},
        {"encryption_one_byte_short_v2", {"SHIM_SHORT=RSA_public_encrypt:3"}, {ok, ok, enc}, 3, 4},

        // Step 4: the fresh ciphertext does not come back as the message.
        {"fresh_ciphertext_garbled_v1", {"SHIM_GARBLE=RSA_public_encrypt:2"}, {ok, dec, ok}, 3, 5},
        {"fresh_decryption_fails_v0", {"SHIM_FAIL=RSA_private_decrypt:1"}, {dec, ok, ok}, 3, 5},
        {"fresh_decryption_fails_v2", {"SHIM_FAIL=RSA_private_decrypt:5"}, {ok, ok, dec}, 3, 5},
        {"fresh_decryption_short_v1", {"SHIM_SHORT=RSA_private_decrypt:3"}, {ok, dec, ok}, 3, 5},
        {"fresh_decryption_other_bytes_v0", {"SHIM_GARBLE=RSA_private_decrypt:1"}, {dec, ok, ok}, 3, 5},

        // Step 7: the stored ciphertext does not decrypt to the message.
        {"stored_decryption_fails_v0", {"SHIM_FAIL=RSA_private_decrypt:2"}, {dec, ok, ok}, 3, 6},
        {"stored_decryption_short_v1", {"SHIM_SHORT=RSA_private_decrypt:4"}, {ok, dec, ok}, 3, 6},
        {"stored_decryption_other_bytes_v2", {"SHIM_GARBLE=RSA_private_decrypt:6"}, {ok, ok, dec}, 3, 6},
    };
    // Conversion k of vector 0 fails (vector 0 makes calls 1 to 8), and one
    // conversion in each later vector.
    for (int k = 1; k <= 8; ++k) {
        c.push_back({"conversion_fails_v0_component" + std::to_string(k),
                     {"SHIM_FAIL=BN_bin2bn:" + std::to_string(k)},
                     {enc, ok, ok},
                     2,
                     4});
    }
    c.push_back({"conversion_fails_v1_component3", {"SHIM_FAIL=BN_bin2bn:11"}, {ok, enc, ok}, 2, 4});
    c.push_back({"conversion_fails_v2_component8", {"SHIM_FAIL=BN_bin2bn:24"}, {ok, ok, enc}, 2, 4});
    // One byte of a stored ciphertext altered: the fresh round trip succeeds
    // (two decryptions in that vector), the stored one does not.
    const std::array<const char*, 3> where = {"first", "middle", "last"};
    for (int v = 0; v < 3; ++v) {
        const std::array<int, 3> at = {0, stored_length[v] / 2, stored_length[v] - 1};
        for (std::size_t w = 0; w < at.size(); ++w) {
            std::array<std::string, 3> lines = {ok, ok, ok};
            lines[static_cast<std::size_t>(v)] = dec;
            c.push_back({"stored_ciphertext_altered_v" + std::to_string(v) + "_" + where[w],
                         {"ALTER_VECTOR=" + std::to_string(v), "ALTER_BYTE=" + std::to_string(at[w])},
                         lines,
                         3,
                         6,
                         true});
        }
    }
    return c;
}

// The random-source hook and provider configuration are OpenSSL's alone.
bool needs_openssl(const fault_case& c)
{
    return std::any_of(c.env.begin(), c.env.end(), [](const std::string& e) {
        return e.starts_with("SHIM_RAND=") || e.starts_with("OPENSSL_CONF=");
    });
}

class Fault : public testing::TestWithParam<std::tuple<fault_case, bool>> {};

TEST_P(Fault, GivesItsLinesStatusAndCalls)
{
    const auto& [c, under_valgrind] = GetParam();
    if (under_valgrind && !valgrind_available()) {
        GTEST_SKIP() << "valgrind is not used in this build";
    }
    if (SELFTEST_ON_BORINGSSL && needs_openssl(c)) {
        GTEST_SKIP() << "BoringSSL has no replaceable random source and no provider configuration";
    }
    const selftest_run run =
        run_selftest({.env = c.env, .shim = true, .altered = c.altered, .valgrind = under_valgrind});
    expect_well_formed(run);
    ASSERT_EQ(run.lines.size(), 3U) << describe(run);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(run.lines[i], c.lines[i]) << "line " << i << "\n" << describe(run);
    }
    const bool passed =
        std::all_of(c.lines.begin(), c.lines.end(), [](const std::string& l) { return l != enc && l != dec; });
    EXPECT_EQ(run.process.exit_code, passed ? 0 : 1) << describe(run);
    ASSERT_TRUE(run.report.present) << describe(run);
    EXPECT_EQ(run.report.encryptions, c.encryptions) << describe(run);
    EXPECT_EQ(run.report.decryptions, c.decryptions) << describe(run);
    if (under_valgrind) {
        expect_valgrind_clean(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Fault, testing::Combine(testing::ValuesIn(fault_cases()), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<fault_case, bool>>& info) {
                             return std::get<0>(info.param).name + (std::get<1>(info.param) ? "_valgrind" : "");
                         });

TEST(Fault, UnalteredCopyOfTheProgramPasses)
{
    // The wrapped copy changes nothing by itself.
    const selftest_run run = run_selftest({.shim = true, .altered = true});
    expect_well_formed(run);
    EXPECT_EQ(run.lines, (std::vector<std::string>{ok, ok, ok})) << describe(run);
}

// Library configurations a user's machine may have: the run still gives
// three proper lines and a status that matches them.
struct configuration {
    const char* name;
    std::string file;
};

void PrintTo(const configuration& c, std::ostream* os)
{
    *os << c.file;
}

class HostileConfiguration : public testing::TestWithParam<std::tuple<configuration, bool>> {};

TEST_P(HostileConfiguration, LeavesThreeLinesAndAMatchingStatus)
{
    const auto& [file, under_valgrind] = GetParam();
    if (under_valgrind && !valgrind_available()) {
        GTEST_SKIP() << "valgrind is not used in this build";
    }
    const selftest_run run =
        run_selftest({.env = {"OPENSSL_CONF=" + file.file}, .shim = true, .valgrind = under_valgrind});
    expect_well_formed(run);
    if (under_valgrind) {
        expect_valgrind_clean(run);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileConfiguration,
    testing::Combine(testing::Values(configuration{"missing", "/nonexistent/openssl.cnf"},
                                     configuration{"garbage", FIXTURE_DIR "/garbage.cnf"},
                                     configuration{"null_provider", FIXTURE_DIR "/null_provider.cnf"},
                                     configuration{"empty", "/dev/null"}, configuration{"directory", FIXTURE_DIR}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<configuration, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_valgrind" : "");
    });

}  // namespace
