// Every outcome the self-test can report, each produced on demand by a fault
// put at the program's boundary with the real libcrypto, with its exact
// output, exit status and the library calls it made; each also run under
// valgrind.

#include "builtin_vectors.h"
#include "selftest_run.h"

#include <gtest/gtest.h>

#if SELFTEST_HAS_PROVIDERS
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#endif

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>

namespace {

const std::string& ok = round_trip_ok;
const std::string& enc = encryption_failed;
const std::string& dec = decryption_failed;
const std::string v0 = vector_passed(0);
const std::string v1 = vector_passed(1);
const std::string v2 = vector_passed(2);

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

// The ways an encryption can go wrong that the driver must notice before it
// decrypts: the call fails, or reports a length one short or one long (a
// wrong byte instead shows in the decryption).
struct wrong_result {
    std::string name;
    const char* variable;  // SHIM_FAIL, SHIM_LENGTH or SHIM_GARBLE
    int arg;               // the length change, or the byte
};

const std::array<wrong_result, 3> wrong_encryptions = {{
    {"fails", "SHIM_FAIL", 0},
    {"one_byte_short", "SHIM_LENGTH", -1},
    {"one_byte_long", "SHIM_LENGTH", 1},
}};

// The ways a decryption's result can be wrong that the driver must notice:
// the reported length one short or one long, or any one of the 8 message
// bytes wrong (a comparison that skips any byte fails a case).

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
        // A key object that cannot be filled is never used.
        {"set0_key_fails_v0", {"SHIM_FAIL=RSA_set0_key:1"}, {enc, ok, ok}, 2, 4},
        {"set0_factors_fails_v1", {"SHIM_FAIL=RSA_set0_factors:2"}, {ok, enc, ok}, 2, 4},
        {"set0_crt_params_fails_v2", {"SHIM_FAIL=RSA_set0_crt_params:3"}, {ok, ok, enc}, 2, 4},

        // Random seeds that repeat the one the stored ciphertexts were made with.
        {"seed_repeated_all", {"SHIM_RAND=seed:012"}, {v0, v1, v2}, 3, 3},
        {"seed_repeated_v1_only", {"SHIM_RAND=seed:1"}, {ok, v1, ok}, 3, 5},
        {"seed_repeated_v0_v2", {"SHIM_RAND=seed:02"}, {v0, ok, v2}, 3, 4},
        {"seed_from_other_stream", {"SHIM_RAND=seed:"}, {ok, ok, ok}, 3, 6},

        // RSA_public_encrypt fails for every vector: the library will not
        // encrypt at all.
        {"random_source_fails", {"SHIM_RAND=fail"}, {enc, enc, enc}, 3, 0},
        {"only_null_provider", {"OPENSSL_CONF=" FIXTURE_DIR "/null_provider.cnf"}, {enc, enc, enc}, 3, 0},
    };
    // A key object that cannot be made is never used, for whichever vector
    // it is (each one alone, after and before passing ones), nor for all.
    for (int v = 0; v < test_vector_count; ++v) {
        c.push_back({"key_object_not_created_v" + std::to_string(v),
                     {"SHIM_FAIL=RSA_new:" + std::to_string(v + 1)},
                     failing_at(v, enc),
                     2,
                     4});
    }
    c.push_back({"all_key_objects_fail", {"SHIM_FAIL=RSA_new:1,RSA_new:2,RSA_new:3"}, {enc, enc, enc}, 0, 0});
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
    for (int v = 0; v < test_vector_count; ++v) {
        const std::string vn = "_v" + std::to_string(v);
        const int fresh_decryption = 2 * v + 1;  // the program's decryption calls, counted from 1
        const int stored_decryption = 2 * v + 2;

        // RSA_public_encrypt fails for vector v, or its result is wrong in
        // length (a wrong byte there shows in the fresh decryption). Its
        // stored ciphertext is then never decrypted.
        std::ranges::transform(wrong_encryptions, std::back_inserter(c), [&](const wrong_result& w) {
            return fault_case{"encryption_" + w.name + vn,
                              {std::string(w.variable) + "=" + mark("RSA_public_encrypt", v + 1, w.arg)},
                              failing_at(v, enc),
                              3,
                              4};
        });
        c.push_back({"fresh_ciphertext_garbled" + vn,
                     {"SHIM_GARBLE=" + mark("RSA_public_encrypt", v + 1, 0)},
                     failing_at(v, dec),
                     3,
                     5});

        // RSA_private_decrypt of the fresh, then of the stored, ciphertext
        // fails or gives anything but exactly the 8 message bytes.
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

        const int stored_length =
            static_cast<int>(test_vectors.at(static_cast<std::size_t>(v)).stored_ciphertext.size());
        const std::array<int, 3> at = {0, stored_length / 2, stored_length - 1};
        for (std::size_t w = 0; w < at.size(); ++w) {
            const alteration a{v, at.at(w)};
            // One byte of the stored ciphertext altered: the fresh round
            // trip succeeds (two decryptions in that vector), the stored one
            // does not.
            c.push_back({"stored_ciphertext_altered" + vn + "_" + where.at(w), {}, failing_at(v, dec), 3, 6, a});
            // The comparison with the stored ciphertext: the seed repeats, so
            // the fresh ciphertext is the unaltered stored one and differs
            // from the altered copy in that byte alone; only a comparison
            // over all its bytes sends the vector on to decrypt the stored
            // ciphertext, which fails.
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

// The decision table: the facts the library gives for one vector, which
// decide its line. Every combination that a library can give is a row; a
// cell after the fact that decides the line is still set, so that a driver
// that asks the facts in another order, or leaves one out, gets a row
// wrong.
// Each fact that does not hold is made so by one fault: a key object not
// made (RSA_new fails) or not filled (RSA_set0_factors fails, after
// RSA_set0_key took its three components); an encryption that reports one
// byte short (it still wrote the whole ciphertext, which may equal the
// stored one); a fresh or a stored decryption that fails; and a repeated
// seed makes the fresh ciphertext the stored one. A fault on a call the
// driver does not make for that vector is never met.
enum class key_state { filled, not_made, not_filled };
enum class cell { yes, no, none };  // none: there is no key to ask it of

struct decision {
    key_state key;
    cell stored_length;   // the encryption gives the stored length
    cell fresh_message;   // the fresh decryption gives the 8-byte message
    cell seed_repeated;   // the fresh ciphertext equals the stored one
    cell stored_message;  // the stored decryption gives the message
    char line;            // E: encryption failed, D: decryption failed, V: vector passed, S: successful
    int decryptions;      // the vector's decryptions
};

constexpr key_state filled = key_state::filled;
constexpr cell Y = cell::yes;
constexpr cell N = cell::no;
constexpr cell NA = cell::none;

// clang-format off
const std::array<decision, 18> decisions = {{
    //  key made   encryption  fresh        fresh equals  stored       line  decryptions
    //  and        gives the   decryption   stored (seed  decryption
    //  filled     stored      gives the    repeated)     gives the
    //             length      message                    message
    {filled,               Y,  Y,           N,            Y,           'S',  2},
    {filled,               Y,  Y,           N,            N,           'D',  2},
    {filled,               Y,  Y,           Y,            Y,           'V',  1},
    {filled,               Y,  Y,           Y,            N,           'V',  1},
    {filled,               Y,  N,           N,            Y,           'D',  1},
    {filled,               Y,  N,           N,            N,           'D',  1},
    {filled,               Y,  N,           Y,            Y,           'D',  1},
    {filled,               Y,  N,           Y,            N,           'D',  1},
    {filled,               N,  Y,           N,            Y,           'E',  0},
    {filled,               N,  Y,           N,            N,           'E',  0},
    {filled,               N,  Y,           Y,            Y,           'E',  0},
    {filled,               N,  Y,           Y,            N,           'E',  0},
    {filled,               N,  N,           N,            Y,           'E',  0},
    {filled,               N,  N,           N,            N,           'E',  0},
    {filled,               N,  N,           Y,            Y,           'E',  0},
    {filled,               N,  N,           Y,            N,           'E',  0},
    {key_state::not_made,  NA, NA,          NA,           NA,          'E',  0},
    {key_state::not_filled,NA, NA,          NA,           NA,          'E',  0},
}};
// clang-format on

// Where the vector stands in the run: first, middle and last with the others
// passing, and right after a vector that failed (vector 0's stored
// decryption fails, so its buffers hold what a failed vector leaves).
struct position {
    const char* name;
    int vector;
    bool after_failure;
};
const std::array<position, 4> positions = {{
    {"first", 0, false},
    {"middle", 1, false},
    {"last", 2, false},
    {"after_failure", 1, true},
}};

// How many facts of the row are off the passing path (a key not made or
// filled counts as one).
int facts_off(const decision& d)
{
    if (d.key != filled) {
        return 1;
    }
    return (d.stored_length == N ? 1 : 0) + (d.fresh_message == N ? 1 : 0) + (d.seed_repeated == Y ? 1 : 0) +
           (d.stored_message == N ? 1 : 0);
}

std::string decision_name(const decision& d, const position& p)
{
    if (d.key != filled) {
        return std::string(d.key == key_state::not_made ? "key_not_made" : "key_not_filled") + "_" + p.name;
    }
    const auto yn = [](cell c) {
        return c == Y ? "Y" : "N";
    };
    return std::string("length") + yn(d.stored_length) + "_fresh" + yn(d.fresh_message) + "_seed" +
           yn(d.seed_repeated) + "_stored" + yn(d.stored_message) + "_" + p.name;
}

// The table's rows at each position. A row with at most one fact off the
// passing path is made at the first, middle and last vector, in every way
// that fact can go wrong, by fault_cases(); here it is made after a failure.
std::vector<fault_case> decision_cases()
{
    std::vector<fault_case> c;
    for (const decision& d : decisions) {
        for (const position& p : positions) {
            if (facts_off(d) <= 1 && !p.after_failure) {
                continue;
            }
            const std::string v = "v" + std::to_string(p.vector) + ".";
            std::vector<std::string> fail;
            std::vector<std::string> env;
            std::array<std::string, 3> lines = {ok, ok, ok};
            int encryptions = 3;
            int decryptions = 4;  // the other two vectors', two each
            if (p.after_failure) {
                fail.emplace_back("RSA_private_decrypt:v0.2");
                lines.at(0) = dec;
            }
            switch (d.key) {
            case key_state::not_made:
                fail.push_back("RSA_new:" + v + "1");
                break;
            case key_state::not_filled:
                fail.push_back("RSA_set0_factors:" + v + "1");
                break;
            case key_state::filled:
                break;
            }
            if (d.stored_length == N) {
                env.push_back("SHIM_LENGTH=RSA_public_encrypt:" + v + "1@-1");
            }
            if (d.fresh_message == N) {
                fail.push_back("RSA_private_decrypt:" + v + "1");
            }
            if (d.stored_message == N) {
                fail.push_back("RSA_private_decrypt:" + v + "2");
            }
            if (d.seed_repeated == Y) {
                // Every vector before this one drew one seed.
                env.push_back("SHIM_RAND=seed:" + std::to_string(p.vector));
            }
            if (!fail.empty()) {
                std::string marks = "SHIM_FAIL=";
                for (const std::string& f : fail) {
                    marks += (marks.back() == '=' ? "" : ",") + f;
                }
                env.push_back(marks);
            }
            switch (d.line) {
            case 'E':
                lines.at(static_cast<std::size_t>(p.vector)) = enc;
                break;
            case 'D':
                lines.at(static_cast<std::size_t>(p.vector)) = dec;
                break;
            case 'V':
                lines.at(static_cast<std::size_t>(p.vector)) = vector_passed(p.vector);
                break;
            default:
                break;
            }
            if (d.key != filled) {
                --encryptions;
            }
            decryptions += d.decryptions;
            c.push_back({decision_name(d, p), env, lines, encryptions, decryptions});
        }
    }
    return c;
}

// A result that reports every byte the library made but writes fewer:
// none of them, all but the first, all but the last. The bytes left are
// whatever the buffer held.
struct short_write {
    const char* name;
    int arg;  // SHIM_SHORT's: what is left unwritten
};
const std::array<short_write, 3> short_writes = {{
    {"writes_none", 0},
    {"writes_all_but_first", 1},
    {"writes_all_but_last", 2},
}};

// Short writes. Of a decryption, fresh or stored, at the first, middle and
// last vector: before a stored decryption, and in every vector after a
// passing one, the buffer holds the message itself, and no byte of it may
// pass for the library's; the vector fails. Of an encryption: it leaves in
// the fresh ciphertext's buffer what an earlier vector's encryption wrote
// there, another key's ciphertext (the stored ciphertexts go to a buffer of
// their own), so the fresh decryption fails, even when the earlier vector's
// fresh ciphertext was its stored one (the seed repeated). The program's
// paths are those of a failing decryption, which valgrind follows in the
// table above; these run without it (vector 2's fresh ciphertext buffer is
// partly never written before, which valgrind would report in the library).
std::vector<fault_case> short_write_cases()
{
    std::vector<fault_case> c = {
        {"encryption_writes_none_v1", {"SHIM_SHORT=RSA_public_encrypt:2@0"}, {ok, dec, ok}, 3, 5},
        {"encryption_writes_none_v2", {"SHIM_SHORT=RSA_public_encrypt:3@0"}, {ok, ok, dec}, 3, 5},
        {"encryption_writes_none_v1_after_v0_matched_stored",
         {"SHIM_RAND=seed:01", "SHIM_SHORT=RSA_public_encrypt:2@0"},
         {v0, dec, ok},
         3,
         4},
    };
    for (int v = 0; v < test_vector_count; ++v) {
        const std::string vn = "_v" + std::to_string(v);
        for (const short_write& w : short_writes) {
            c.push_back({std::string("fresh_decryption_") + w.name + vn,
                         {"SHIM_SHORT=" + mark("RSA_private_decrypt", 2 * v + 1, w.arg)},
                         failing_at(v, dec),
                         3,
                         5});
            c.push_back({std::string("stored_decryption_") + w.name + vn,
                         {"SHIM_SHORT=" + mark("RSA_private_decrypt", 2 * v + 2, w.arg)},
                         failing_at(v, dec),
                         3,
                         6});
        }
    }
    return c;
}

// What a case needs beyond the interposed calls, and which libraries lack it:
// a replaceable random source (not BoringSSL's), or OpenSSL's provider
// configuration (neither BoringSSL nor wolfSSL reads OPENSSL_CONF, and
// OpenSSL 1.1.1 has no providers).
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
    if (!SELFTEST_HAS_PROVIDERS && uses("OPENSSL_CONF=")) {
        return "OpenSSL before 3.0 has no providers";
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

// The program's paths under the combinations are those of the single faults
// above, which valgrind follows already; the combinations run without it.
INSTANTIATE_TEST_SUITE_P(Decision, Fault, testing::Combine(testing::ValuesIn(decision_cases()), testing::Values(false)),
                         [](const testing::TestParamInfo<std::tuple<fault_case, bool>>& info) {
                             return std::get<0>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(ShortWrite, Fault,
                         testing::Combine(testing::ValuesIn(short_write_cases()), testing::Values(false)),
                         [](const testing::TestParamInfo<std::tuple<fault_case, bool>>& info) {
                             return std::get<0>(info.param).name;
                         });

// The installer's refusals: a conversion or a setter fails. It then leaves
// the caller's buffer as it was, whichever component or setter it was; it
// writes the stored ciphertext only once the key holds every component.
// (Those that need no library call, a null key and an index out of range,
// vector_tests checks in-process.)
struct refusal {
    std::string name;
    int vector;
    std::string fail;  // SHIM_FAIL, counted from the probe's single installation
};

void PrintTo(const refusal& r, std::ostream* os)
{
    *os << r.name;
}

std::vector<refusal> refusals()
{
    std::vector<refusal> r;
    for (int v = 0; v < test_vector_count; ++v) {
        const std::string vn = "v" + std::to_string(v) + "_";
        for (std::size_t k = 0; k < key_components.size(); ++k) {
            r.push_back(
                {vn + key_components.at(k).name + "_conversion_fails", v, "BN_bin2bn:" + std::to_string(k + 1)});
        }
        const std::array<std::string, 3> setters = {"RSA_set0_key", "RSA_set0_factors", "RSA_set0_crt_params"};
        std::ranges::transform(setters, std::back_inserter(r), [&](const std::string& setter) {
            return refusal{vn + setter + "_fails", v, setter + ":1"};
        });
    }
    return r;
}

// What the probe prints for vector v's installation under `fail`.
process_result probe_installer(int v, const std::string& fail)
{
    std::vector<std::string> env;
    if (!fail.empty()) {
        env.push_back("SHIM_FAIL=" + fail);
    }
    if (SELFTEST_SANITIZED) {
        env.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    env = suite_environment(env);
    const scratch_dir scratch;
    std::vector<std::string> argv = preloaded_command(INSTALLER_PROBE, scratch.path, env);
    argv.push_back(std::to_string(v));
    return run_process(argv, env);
}

class InstallerRefusal : public testing::TestWithParam<refusal> {};

TEST_P(InstallerRefusal, LeavesTheBufferAsItWas)
{
    const refusal& r = GetParam();
    const process_result p = probe_installer(r.vector, r.fail);
    EXPECT_EQ(p.exit_code, 0) << describe(p);
    EXPECT_EQ(p.out, "returned 0, changed nothing\n") << describe(p);
}

INSTANTIATE_TEST_SUITE_P(Each, InstallerRefusal, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<refusal>& info) { return info.param.name; });

// The probe itself: with nothing failed it sees the stored ciphertext
// written, exactly where it goes.
TEST(Installer, WritesTheStoredCiphertextWhenItTakesTheKey)
{
    for (int v = 0; v < test_vector_count; ++v) {
        const auto& stored = test_vectors.at(static_cast<std::size_t>(v)).stored_ciphertext;
        const auto differs = [](unsigned char b) {
            return b != 0xa5;
        };
        const auto first = std::find_if(stored.begin(), stored.end(), differs) - stored.begin();
        const auto last = stored.rend() - std::find_if(stored.rbegin(), stored.rend(), differs) - 1;
        const process_result p = probe_installer(v, "");
        EXPECT_EQ(p.exit_code, 0) << describe(p);
        EXPECT_EQ(p.out, "returned " + std::to_string(stored.size()) + ", changed " + std::to_string(first) + ".." +
                             std::to_string(last) + "\n")
            << describe(p);
    }
}

// What a configuration case asks of the library beyond reading the file.
enum class needs { nothing, providers, fips_provider };

// Library configurations a user's machine may have. OpenSSL ignores a
// configuration file it cannot read or parse, so only one that leaves it no
// usable implementation stops it; the other libraries read none. The FIPS
// one is made when the test runs, with `openssl fipsinstall` for the FIPS
// module installed beside this libcrypto.
struct configuration {
    const char* name;
    std::string file;  // empty for the FIPS configuration, made at test time
    needs need;
    bool stops_openssl;
};

void PrintTo(const configuration& c, std::ostream* os)
{
    *os << c.name;
}

// Why a configuration case cannot mean anything on this library, or null.
const char* missing_for(const configuration& c)
{
    if (c.need == needs::nothing) {
        return nullptr;
    }
    if (SELFTEST_ON_BORINGSSL || SELFTEST_ON_WOLFSSL) {
        // The other provider cases show that the file changes nothing here.
        return c.need == needs::fips_provider
                   ? "the FIPS configuration is OpenSSL's; this library reads no OPENSSL_CONF"
                   : nullptr;
    }
    if (!SELFTEST_HAS_PROVIDERS) {
        return "OpenSSL before 3.0 has no providers";
    }
    return nullptr;
}

#if SELFTEST_HAS_PROVIDERS
// The directory this libcrypto loads its providers from.
std::filesystem::path modules_dir()
{
    // MODULESDIR: "/usr/lib/<triplet>/ossl-modules"
    const std::string_view text = OpenSSL_version(OPENSSL_MODULES_DIR);
    const std::size_t first = text.find('"');
    const std::size_t last = text.rfind('"');
    return first < last ? std::filesystem::path(text.substr(first + 1, last - first - 1)) : std::filesystem::path();
}
#endif

// The FIPS configuration made in `dir`, or why it could not be made: a
// reason to skip (`missing`) or a failure.
struct made_configuration {
    std::string file{};
    std::string missing{};
    std::string failure{};
};

made_configuration make_fips_configuration([[maybe_unused]] const std::filesystem::path& dir)
{
#if SELFTEST_HAS_PROVIDERS
    if (std::string_view(OPENSSL_PROGRAM).empty()) {
        return {.missing = OPENSSL_PROGRAM_MISSING};
    }
    // A prefix's openssl command has no RUNPATH: without its own library it
    // would run on the system's.
    std::vector<std::string> openssl_env;
    if (!std::string_view(OPENSSL_PROGRAM_LIBRARY_DIR).empty()) {
        openssl_env.emplace_back("LD_LIBRARY_PATH=" OPENSSL_PROGRAM_LIBRARY_DIR);
    }
    const std::filesystem::path module = modules_dir() / "fips.so";
    if (!std::filesystem::exists(module)) {
        const bool prefix = !std::string_view(OPENSSL_PROGRAM_LIBRARY_DIR).empty();
        return {.missing = "the FIPS provider is not installed: no " + module.string() +
                           (prefix ? " (OpenSSL's ./Configure enable-fips, then make install_fips)"
                                   : " (Debian: openssl-provider-fips, trixie and later)")};
    }
    const std::filesystem::path module_configuration = dir / "fipsmodule.cnf";
    const process_result install =
        run_process({OPENSSL_PROGRAM, "fipsinstall", "-module", module.string(), "-out", module_configuration.string()},
                    suite_environment(openssl_env));
    if (install.exit_code != 0) {
        return {.failure = "openssl fipsinstall failed\n" + describe(install)};
    }
    // The configuration the autopkgtest uses too, with this module's.
    std::string text = read_file(FIXTURE_DIR "/fips_provider.cnf.in");
    const std::string_view placeholder = "@FIPS_MODULE_CONFIGURATION@";
    const std::size_t at = text.find(placeholder);
    if (at == std::string::npos) {
        return {.failure =
                    "could not read " FIXTURE_DIR "/fips_provider.cnf.in, or it has no " + std::string(placeholder)};
    }
    text.replace(at, placeholder.size(), module_configuration.string());
    const std::filesystem::path file = dir / "openssl.cnf";
    std::ofstream out(file);
    out << text;
    out.close();
    if (!out) {
        return {.failure = "could not write " + file.string()};
    }
    // The configuration must really put the FIPS provider in charge: fips
    // and base active, and the default provider not loaded.
    openssl_env.push_back("OPENSSL_CONF=" + file.string());
    const process_result list = run_process({OPENSSL_PROGRAM, "list", "-providers"}, suite_environment(openssl_env));
    std::vector<std::string> active;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  ") && line.size() > 2 && line[2] != ' ') {
            active.push_back(line.substr(2));
        }
    }
    if (list.exit_code != 0 || active != std::vector<std::string>{"base", "fips"}) {
        return {.failure =
                    "the FIPS configuration does not load exactly the base and fips providers\n" + describe(list)};
    }
    return {.file = file.string()};
#else
    return {.missing = "OpenSSL before 3.0 has no providers"};
#endif
}

// What valgrind is to allow for under a configuration: the FIPS module stays
// loaded; on OpenSSL 4.0 its random generators are lost at exit as well.
std::vector<std::string> configuration_suppressions(const configuration& c)
{
    std::vector<std::string> files;
    if (c.need == needs::fips_provider) {
        files.emplace_back(FIXTURE_DIR "/fips_module.supp");
#if SELFTEST_HAS_PROVIDERS && OPENSSL_VERSION_MAJOR >= 4
        files.emplace_back(FIXTURE_DIR "/fips_module-openssl-4.supp");
#endif
    }
    return files;
}

// The configurations of the table below, each hostile to a program that
// counts on the library's defaults: missing, unreadable and empty files,
// providers that leave no implementation, and the FIPS provider in charge.
// Each gives its known lines and status, and leaves nothing behind.
class HostileConfiguration : public testing::TestWithParam<std::tuple<configuration, bool>> {};

TEST_P(HostileConfiguration, GivesItsKnownOutcome)
{
    const auto& [c, under_valgrind] = GetParam();
    if (under_valgrind && !valgrind_available()) {
        GTEST_SKIP() << no_valgrind_reason();
    }
    if (const char* missing = missing_for(c)) {
        GTEST_SKIP() << missing;
    }
    // The FIPS configuration lives in the build tree while the case runs.
    const scratch_dir dir(TEST_WORK_DIR);
    std::string file = c.file;
    if (c.need == needs::fips_provider) {
        const made_configuration made = make_fips_configuration(dir.path);
        if (!made.missing.empty()) {
            GTEST_SKIP() << made.missing;
        }
        ASSERT_EQ(made.failure, "");
        file = made.file;
    }
    const selftest_run run = run_selftest({.env = {"OPENSSL_CONF=" + file},
                                           .shim = true,
                                           .valgrind = under_valgrind,
                                           .suppressions = configuration_suppressions(c)});
    expect_well_formed(run);
    const bool stopped = c.stops_openssl && !SELFTEST_ON_BORINGSSL && !SELFTEST_ON_WOLFSSL;
    const std::vector<std::string> expected(3, stopped ? enc : ok);
    EXPECT_EQ(run.lines, expected) << describe(run);
    EXPECT_EQ(run.process.exit_code, stopped ? 1 : 0) << describe(run);
    // expect_well_formed checks the key-object balance only with the report.
    ASSERT_TRUE(run.report.present) << describe(run);
    EXPECT_EQ(run.report.keys_created, 3) << describe(run);
    if (under_valgrind) {
        expect_valgrind_clean(run);
    }
}

// The FIPS provider with fips=yes passes all three vectors: the key-object
// interface does its RSA arithmetic in libcrypto itself, whatever provider
// is configured, and only the digest and the random source come from the
// FIPS provider. The default provider with fips=yes has no implementation
// to give for them, and fails every vector.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileConfiguration,
    testing::Combine(
        testing::Values(configuration{"missing", "/nonexistent/openssl.cnf", needs::nothing, false},
                        configuration{"garbage", FIXTURE_DIR "/garbage.cnf", needs::nothing, false},
                        configuration{"null_provider", FIXTURE_DIR "/null_provider.cnf", needs::providers, true},
                        configuration{"default_provider_fips_properties",
                                      FIXTURE_DIR "/default_provider_fips_properties.cnf", needs::providers, true},
                        configuration{"fips_provider", "", needs::fips_provider, false},
                        configuration{"empty", "/dev/null", needs::nothing, false},
                        configuration{"directory", FIXTURE_DIR, needs::nothing, false}),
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

// What the emulator writes itself when its guest dies of SIGSEGV, found by
// running it on a program that does nothing but die that way. It depends on
// the qemu and the target, not on the program: "qemu: uncaught target
// signal 11 (Segmentation fault) - core dumped" from bookworm's 7.2, from
// trixie's 10.0 for armhf and sid's 11.1 for riscv64, but nothing from
// trixie's 10.0 for riscv64.
const process_result& emulator_crash_probe()
{
    static const process_result probe = run_process(program_command(CRASH_PROBE));
    return probe;
}

TEST_P(Crash, KeepsTheFinishedVectorsLines)
{
    const auto& [c, to_file] = GetParam();
    const selftest_run run =
        run_selftest({.env = {std::string("SHIM_CRASH=") + c.call}, .shim = true, .stdout_to_file = to_file});
    EXPECT_EQ(run.process.signal, SIGSEGV) << describe(run);
    EXPECT_EQ(run.lines, c.lines) << describe(run);
    EXPECT_EQ(run.process.out.empty() || run.output_ends_with_newline, true) << describe(run);
    // The program writes nothing on standard error; under qemu-user the
    // emulator's report of the signal, if it gives one, is there.
    std::string report;
    if (emulated()) {
        const process_result& probe = emulator_crash_probe();
        ASSERT_EQ(probe.signal, SIGSEGV) << describe(probe);
        ASSERT_EQ(probe.out, "") << describe(probe);
        report = probe.err;
    }
    EXPECT_EQ(run.process.err, report) << describe(run);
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
