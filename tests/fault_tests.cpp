// Every outcome the self-test can report, each produced on demand by a fault
// put at the program's boundary with the real libcrypto, with its exact
// output, exit status and the library calls it made; each also run under
// valgrind.

#include "selftest_run.h"
#include "test_vectors.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <optional>
#include <string_view>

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
    std::optional<alteration> alter{};
};

void PrintTo(const fault_case& c, std::ostream* os)
{
    *os << c.name;
}

// Lines with vector v's replaced by `line` and the others passing.
std::array<std::string, 3> failing_at(int v, const std::string& line)
{
    std::array<std::string, 3> lines = {ok, ok, ok};
    lines.at(static_cast<std::size_t>(v)) = line;
    return lines;
}

std::string mark(const char* function, int call, int arg)
{
    return std::string(function) + ":" + std::to_string(call) + "@" + std::to_string(arg);
}

// The ways a decryption's result can be wrong that the driver must notice:
// the reported length one short or one long, or any one of the 8 message
// bytes wrong (a comparison that skips any byte fails a case).
struct wrong_result {
    std::string name;
    const char* variable;  // SHIM_LENGTH or SHIM_GARBLE
    int arg;               // the length change, or the byte
};

std::vector<wrong_result> wrong_decryptions()
{
    std::vector<wrong_result> w = {{"one_byte_short", "SHIM_LENGTH", -1}, {"one_byte_long", "SHIM_LENGTH", 1}};
    for (int byte = 0; byte < static_cast<int>(test_message.size()); ++byte) {
        w.push_back({"byte_" + std::to_string(byte) + "_wrong", "SHIM_GARBLE", byte});
    }
    return w;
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

        // Step 3: the library will not encrypt at all.
        {"random_source_fails", {"SHIM_RAND=fail"}, {enc, enc, enc}, 3, 0},
        {"only_null_provider", {"OPENSSL_CONF=" FIXTURE_DIR "/null_provider.cnf"}, {enc, enc, enc}, 3, 0},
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

    const std::array<const char*, 3> where = {"first", "middle", "last"};
    for (int v = 0; v < 3; ++v) {
        const std::string vn = "_v" + std::to_string(v);
        const int fresh_decryption = 2 * v + 1;  // the program's decryption calls, counted from 1
        const int stored_decryption = 2 * v + 2;

        // Step 3: vector v's encryption fails, or its result is wrong in
        // length (a wrong byte there shows in step 4). Its stored
        // ciphertext is then never decrypted.
        c.push_back(
            {"encryption_fails" + vn, {"SHIM_FAIL=" + mark("RSA_public_encrypt", v + 1, 0)}, failing_at(v, enc), 3, 4});
        c.push_back({"encryption_one_byte_short" + vn,
                     {"SHIM_LENGTH=" + mark("RSA_public_encrypt", v + 1, -1)},
                     failing_at(v, enc),
                     3,
                     4});
        c.push_back({"encryption_one_byte_long" + vn,
                     {"SHIM_LENGTH=" + mark("RSA_public_encrypt", v + 1, 1)},
                     failing_at(v, enc),
                     3,
                     4});
        c.push_back({"fresh_ciphertext_garbled" + vn,
                     {"SHIM_GARBLE=" + mark("RSA_public_encrypt", v + 1, 0)},
                     failing_at(v, dec),
                     3,
                     5});

        // Steps 4 and 7: the decryption of the fresh, then of the stored,
        // ciphertext fails or gives anything but exactly the 8 message bytes.
        c.push_back({"fresh_decryption_fails" + vn,
                     {"SHIM_FAIL=" + mark("RSA_private_decrypt", fresh_decryption, 0)},
                     failing_at(v, dec),
                     3,
                     5});
        c.push_back({"stored_decryption_fails" + vn,
                     {"SHIM_FAIL=" + mark("RSA_private_decrypt", stored_decryption, 0)},
                     failing_at(v, dec),
                     3,
                     6});
        for (const wrong_result& w : wrong_decryptions()) {
            c.push_back({"fresh_decryption_" + w.name + vn,
                         {std::string(w.variable) + "=" + mark("RSA_private_decrypt", fresh_decryption, w.arg)},
                         failing_at(v, dec),
                         3,
                         5});
            c.push_back({"stored_decryption_" + w.name + vn,
                         {std::string(w.variable) + "=" + mark("RSA_private_decrypt", stored_decryption, w.arg)},
                         failing_at(v, dec),
                         3,
                         6});
        }

        const std::array<int, 3> at = {0, stored_length.at(v) / 2, stored_length.at(v) - 1};
        for (std::size_t w = 0; w < at.size(); ++w) {
            const alteration a{v, at.at(w)};
            // One byte of the stored ciphertext altered: the fresh round
            // trip succeeds (two decryptions in that vector), the stored one
            // does not.
            c.push_back({"stored_ciphertext_altered" + vn + "_" + where.at(w), {}, failing_at(v, dec), 3, 6, a});
            // Step 5: the seed repeats, so the fresh ciphertext is the
            // unaltered stored one and differs from the altered copy in that
            // byte alone; only a comparison over all its bytes sends the
            // vector on to decrypt the stored ciphertext, which fails.
            c.push_back({"seed_repeated_stored_altered" + vn + "_" + where.at(w),
                         {"SHIM_RAND=seed:" + std::to_string(v)},
                         failing_at(v, dec),
                         3,
                         6,
                         a});
        }
    }
    return c;
}

// What a case needs beyond the interposed calls, and which libraries lack it:
// a replaceable random source (not BoringSSL's), or OpenSSL's provider
// configuration (neither BoringSSL nor wolfSSL reads OPENSSL_CONF).
const char* missing_facility(const fault_case& c)
{
    const auto uses = [&c](const char* prefix) {
        return std::any_of(c.env.begin(), c.env.end(),
                           [prefix](const std::string& e) { return e.starts_with(prefix); });
    };
    if (SELFTEST_ON_BORINGSSL && uses("SHIM_RAND=")) {
        return "BoringSSL has no replaceable random source";
    }
    if ((SELFTEST_ON_BORINGSSL || SELFTEST_ON_WOLFSSL) && uses("OPENSSL_CONF=")) {
        return "only OpenSSL loads providers from a configuration file";
    }
    return nullptr;
}

class Fault : public testing::TestWithParam<std::tuple<fault_case, bool>> {};

TEST_P(Fault, GivesItsLinesStatusAndCalls)
{
    const auto& [c, under_valgrind] = GetParam();
    if (under_valgrind && !valgrind_available()) {
        GTEST_SKIP() << no_valgrind_reason();
    }
    if (const char* missing = missing_facility(c)) {
        GTEST_SKIP() << missing;
    }
    const selftest_run run = run_selftest({.env = c.env, .shim = true, .alter = c.alter, .valgrind = under_valgrind});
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

// Library configurations a user's machine may have. OpenSSL ignores a
// configuration file it cannot read or parse, so only the one that loads
// nothing but the null provider stops it; the other libraries read none.
struct configuration {
    const char* name;
    std::string file;
    bool stops_openssl;
};

void PrintTo(const configuration& c, std::ostream* os)
{
    *os << c.file;
}

class HostileConfiguration : public testing::TestWithParam<std::tuple<configuration, bool>> {};

TEST_P(HostileConfiguration, GivesItsKnownOutcome)
{
    const auto& [file, under_valgrind] = GetParam();
    if (under_valgrind && !valgrind_available()) {
        GTEST_SKIP() << no_valgrind_reason();
    }
    const selftest_run run =
        run_selftest({.env = {"OPENSSL_CONF=" + file.file}, .shim = true, .valgrind = under_valgrind});
    expect_well_formed(run);
    const bool stopped = file.stops_openssl && !SELFTEST_ON_BORINGSSL && !SELFTEST_ON_WOLFSSL;
    const std::vector<std::string> expected(3, stopped ? enc : ok);
    EXPECT_EQ(run.lines, expected) << describe(run);
    EXPECT_EQ(run.process.exit_code, stopped ? 1 : 0) << describe(run);
    // Without the report the key-object balance above was not checked.
    ASSERT_TRUE(run.report.present) << describe(run);
    EXPECT_EQ(run.report.keys_created, 3) << describe(run);
    if (under_valgrind) {
        expect_valgrind_clean(run);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileConfiguration,
    testing::Combine(testing::Values(configuration{"missing", "/nonexistent/openssl.cnf", false},
                                     configuration{"garbage", FIXTURE_DIR "/garbage.cnf", false},
                                     configuration{"null_provider", FIXTURE_DIR "/null_provider.cnf", true},
                                     configuration{"empty", "/dev/null", false},
                                     configuration{"directory", FIXTURE_DIR, false}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<configuration, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_valgrind" : "");
    });

// A library that crashes: the lines of the vectors finished before the
// crash are all there, whole and exactly, and nothing more, whether standard
// output is a pipe or a file.
struct crash_case {
    const char* name;
    const char* call;  // FUNC:N, the program's Nth call of FUNC
    std::vector<std::string> lines;
};

void PrintTo(const crash_case& c, std::ostream* os)
{
    *os << c.call;
}

class Crash : public testing::TestWithParam<std::tuple<crash_case, bool>> {};

TEST_P(Crash, KeepsTheFinishedVectorsLines)
{
    const auto& [c, to_file] = GetParam();
    const selftest_run run =
        run_selftest({.env = {std::string("SHIM_CRASH=") + c.call}, .shim = true, .stdout_to_file = to_file});
    EXPECT_EQ(run.process.signal, SIGSEGV) << describe(run);
    EXPECT_EQ(run.lines, c.lines) << describe(run);
    EXPECT_EQ(run.process.out.empty() || run.output_ends_with_newline, true) << describe(run);
    // Under qemu-user the emulator itself reports the guest's signal.
    EXPECT_EQ(run.process.err,
              emulated() ? "qemu: uncaught target signal 11 (Segmentation fault) - core dumped\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Crash,
    testing::Combine(testing::Values(crash_case{"first_encryption", "RSA_public_encrypt:1", {}},
                                     crash_case{"second_key_object", "RSA_new:2", {ok}},
                                     crash_case{"v1_stored_decryption", "RSA_private_decrypt:4", {ok}},
                                     crash_case{"v2_conversion", "BN_bin2bn:20", {ok, ok}},
                                     crash_case{"third_key_object", "RSA_new:3", {ok, ok}},
                                     crash_case{"v0_key_freed", "RSA_free:1", {ok}},
                                     crash_case{"v2_key_freed", "RSA_free:3", {ok, ok, ok}}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<crash_case, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_file" : "_pipe");
    });

}  // namespace
