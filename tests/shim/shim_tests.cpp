// The shim's own bookkeeping and report, in-process: the key objects
// it holds live, the program's calls it counts and marks, and every field of
// its report, including states no run of the program reaches (more live keys
// than a block holds, live keys of earlier vectors beside the latest one).

#include "report_fields.h"
#include "shim_state.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Distinct addresses to stand for key objects; the set never reads them.
std::vector<const RSA*> fake_keys(std::size_t count)
{
    static std::array<unsigned char, 256> storage{};
    std::vector<const RSA*> keys;
    for (std::size_t i = 0; i < count; ++i) {
        keys.push_back(reinterpret_cast<const RSA*>(storage.data() + i));
    }
    return keys;
}

int blocks(const shim::live_key_set& set)
{
    int n = 0;
    for (const shim::key_block* b = &set.first; b != nullptr; b = b->next) {
        ++n;
    }
    return n;
}

// Each test starts from the state the library has before any code runs.
class Shim : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        shim::key_block* b = shim::state.live_keys.first.next;
        while (b != nullptr) {
            shim::key_block* next = b->next;
            std::free(b);
            b = next;
        }
        shim::state = shim::shim_state{};
    }
};

TEST_F(Shim, LiveKeySetCountsAcrossBlocksAndReusesFreedSlots)
{
    shim::live_key_set& set = shim::state.live_keys;
    const std::vector<const RSA*> keys = fake_keys(40);  // three blocks of 16
    for (const RSA* k : keys) {
        set.add(k);
    }
    EXPECT_EQ(blocks(set), 3);
    EXPECT_EQ(set.count_other_than(nullptr), 40);
    EXPECT_EQ(set.count_other_than(keys.back()), 39);
    EXPECT_EQ(set.count_other_than(keys.front()), 39);
    set.remove(keys.at(3));   // first block
    set.remove(keys.at(20));  // second
    set.remove(keys.at(39));  // third
    EXPECT_EQ(set.count_other_than(nullptr), 37);
    EXPECT_EQ(set.count_other_than(keys.at(20)), 37);  // no longer in the set
    set.remove(keys.at(20));                           // a key not in the set
    EXPECT_EQ(set.count_other_than(nullptr), 37);
    set.add(keys.at(3));
    set.add(keys.at(20));
    set.add(keys.at(39));
    EXPECT_EQ(set.count_other_than(nullptr), 40);
    EXPECT_EQ(blocks(set), 3);
    for (const RSA* k : keys) {
        set.remove(k);
    }
    EXPECT_EQ(set.count_other_than(nullptr), 0);
}

std::string read_all(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The report's first line as NAME -> value, and what follows it.
struct parsed_report {
    std::map<std::string, std::string> field;
    std::vector<std::string> names;  // in the order written
    std::string rest;
};

parsed_report write_and_read(int signal_number, const std::string& stack)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("shim_tests_report." + std::to_string(getpid()));
    const std::string name = file.string();
    shim::state.report = name.c_str();
    shim::write_report(signal_number, stack.data(), stack.size());
    shim::state.report = nullptr;
    const std::string text = read_all(file);
    std::filesystem::remove(file);
    parsed_report r;
    const std::size_t end = text.find('\n');
    std::istringstream words(text.substr(0, end));
    for (std::string w; words >> w;) {
        const std::size_t eq = w.find('=');
        r.names.push_back(w.substr(0, eq));
        r.field[w.substr(0, eq)] = eq == std::string::npos ? "" : w.substr(eq + 1);
    }
    r.rest = end == std::string::npos ? "" : text.substr(end + 1);
    return r;
}

TEST_F(Shim, ReportWritesEveryFieldFromItsOwnCount)
{
    auto& s = shim::state;
    // A different number for every field, so that one written from another
    // count, or not at all, shows.
    s.hooks_installed = true;
    s.allocations = 1001;
    s.alloc_failed = true;
    s.keys_created = 7;
    s.keys_freed = 3;
    s.calls.at(shim::f_encrypt) = 11;
    s.calls.at(shim::f_decrypt) = 13;
    s.calls.at(shim::f_rsa_new) = 17;
    s.calls.at(shim::f_rsa_free) = 19;
    s.calls.at(shim::f_bn_bin2bn) = 23;
    s.seeds_drawn = 29;
    s.calls_done = 31;
    s.first_call_allocations = 37;
    s.fail_call = 41;
    s.fail_call_allocation = 43;
    s.in_call = shim::f_set0_factors;
    // Four live keys, the latest among them: three are stale.
    const std::vector<const RSA*> keys = fake_keys(4);
    for (const RSA* k : keys) {
        s.live_keys.add(k);
    }
    s.latest_key = keys.at(2);
    const parsed_report r = write_and_read(6, "frame program a+0x1 -\nframe library b+0x2 f\n");

    std::vector<std::string> expected_names(shim_field_names.begin(), shim_field_names.end());
    expected_names.emplace_back("in_call");
    EXPECT_EQ(r.names, expected_names);
    const std::map<std::string, std::string> expected = {
        {"hooks", "1"},
        {"allocations", "1001"},
        {"alloc_failed", "1"},
        {"keys_created", "7"},
        {"keys_freed", "3"},
        {"keys_live", "4"},
        {"encryptions", "11"},
        {"decryptions", "13"},
        {"seeds_drawn", "29"},
        {"signal", "6"},
        {"key_calls", "17"},
        {"stale_keys", "3"},
        {"calls_done", "31"},
        {"first_call_allocations", "37"},
        {"fail_call", "41"},
        {"fail_call_allocation", "43"},
        {"in_call", "RSA_set0_factors"},
    };
    EXPECT_EQ(r.field, expected);
    EXPECT_EQ(r.rest, "frame program a+0x1 -\nframe library b+0x2 f\n");
}

// Stale keys are the live ones other than the latest RSA_new's: all of them
// when that one is freed or failed, none when it is the only one.
TEST_F(Shim, ReportCountsStaleKeysApartFromTheLatest)
{
    struct row {
        const char* name;
        int live;        // keys in the set
        int latest;      // index of the latest key, -1: not in the set
        bool no_latest;  // the latest RSA_new gave none
        const char* keys_live;
        const char* stale;
    };
    const std::array<row, 5> rows = {{
        {"none live", 0, -1, true, "0", "0"},
        {"only the latest", 1, 0, false, "1", "0"},
        {"latest and two earlier", 3, 2, false, "3", "2"},
        {"latest freed, two earlier live", 2, -1, false, "2", "2"},
        {"latest RSA_new failed, one earlier live", 1, -1, true, "1", "1"},
    }};
    const std::vector<const RSA*> keys = fake_keys(8);
    for (const row& w : rows) {
        reset();
        for (int i = 0; i < w.live; ++i) {
            shim::state.live_keys.add(keys.at(static_cast<std::size_t>(i)));
        }
        shim::state.latest_key = w.no_latest     ? nullptr
                                 : w.latest >= 0 ? keys.at(static_cast<std::size_t>(w.latest))
                                                 : keys.back();
        const parsed_report r = write_and_read(0, "");
        EXPECT_EQ(r.field.at("keys_live"), w.keys_live) << w.name;
        EXPECT_EQ(r.field.at("stale_keys"), w.stale) << w.name;
        EXPECT_EQ(r.field.at("in_call"), "none") << w.name;
        EXPECT_EQ(r.rest, "") << w.name;
    }
}

// Stand-ins for return addresses inside and outside the program.
std::array<unsigned char, 64> program_text{};
const void* in_program = program_text.data() + 8;
const void* elsewhere = program_text.data() + 48;

void program_range()
{
    shim::state.prog_lo = reinterpret_cast<std::uintptr_t>(program_text.data());
    shim::state.prog_hi = reinterpret_cast<std::uintptr_t>(program_text.data() + 32);
}

TEST_F(Shim, CountsOnlyTheProgramsCalls)
{
    program_range();
    const shim::call_site inside(shim::f_decrypt, in_program);
    const shim::call_site outside(shim::f_decrypt, elsewhere);
    EXPECT_TRUE(inside.program);
    EXPECT_FALSE(outside.program);
    EXPECT_EQ(shim::state.calls.at(shim::f_decrypt), 1);
    {
        const shim::in_call working(outside, shim::f_decrypt);
        EXPECT_EQ(shim::state.in_call, shim::f_count);
    }
    EXPECT_EQ(shim::state.calls_done, 0);
    shim::state.allocations = 5;
    {
        const shim::in_call working(inside, shim::f_decrypt);
        EXPECT_EQ(shim::state.in_call, shim::f_decrypt);
        shim::state.allocations = 9;
    }
    EXPECT_EQ(shim::state.in_call, shim::f_count);
    EXPECT_EQ(shim::state.calls_done, 1);
    EXPECT_EQ(shim::state.first_call_allocations, 9);
    shim::state.allocations = 20;
    {
        const shim::in_call working(inside, shim::f_decrypt);
    }
    EXPECT_EQ(shim::state.calls_done, 2);
    EXPECT_EQ(shim::state.first_call_allocations, 9);  // the first call's, kept
}

// A mark by number in the run, and one by number in a vector, which starts
// again at each RSA_new of the program.
TEST_F(Shim, MarksACallByItsNumberInTheRunOrInAVector)
{
    program_range();
    auto& fail = shim::state.fail;
    fail.m.at(0) = {.f = shim::f_decrypt, .call = 3};
    fail.m.at(1) = {.f = shim::f_decrypt, .call = 2, .vector = 1};
    fail.m.at(2) = {.f = shim::f_encrypt, .call = 1, .vector = 2};
    fail.used = 3;
    const auto call = [](shim::func f) {
        return shim::call_site(f, in_program).fail;
    };
    std::vector<std::string> failed;
    const auto note = [&failed](bool f, const char* what) {
        if (f) {
            failed.emplace_back(what);
        }
    };
    for (int vector = 0; vector < 3; ++vector) {
        note(call(shim::f_rsa_new), "new");
        note(call(shim::f_encrypt), "encrypt");
        for (int d = 1; d <= 2; ++d) {
            const bool f = call(shim::f_decrypt);
            note(f, ("v" + std::to_string(vector) + " decrypt " + std::to_string(d)).c_str());
        }
    }
    // A call from elsewhere neither counts nor fails.
    EXPECT_FALSE(shim::call_site(shim::f_decrypt, elsewhere).fail);
    EXPECT_EQ(failed, (std::vector<std::string>{"v1 decrypt 1", "v1 decrypt 2", "encrypt"}));
}

}  // namespace
