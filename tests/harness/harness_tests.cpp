// The harness's own verdicts, in-process, on made-up runs: what makes a run
// of the program malformed, what is wrong with the part a run finished
// before the library ended it, and the word lists the commands are made of.
// Every process test leans on these; a verdict that let a bad run through
// would pass them all.

#include "process.h"
#include "selftest_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each table row describes a run by hand, and the test copies it into a selftest_run and compares
// the verdict text with the expected one, where "" means no fault. No process is started. One
// table covers runs that should have ended normally, the second covers runs the library cut short,
// and the last checks that splitting and joining a word list undo each other.
const std::string ok = round_trip_ok;

// Rows fill these members by position, so a member added or moved here has to be matched in every
// row of the table. Most faulty rows depart from a good run in one respect, so that the verdict
// can be traced to it.
struct malformed_case {
    const char* name;
    int exit_code;
    int signal;
    bool timed_out;
    const char* err;
    std::vector<std::string> lines;
    bool ends_with_newline;
    bool report_present;
    int keys_created;
    int keys_freed;
    int keys_live;
    const char* verdict;  // what_is_malformed's answer
};

class WhatIsMalformed : public ::testing::TestWithParam<malformed_case> {};

// Only the members the row names are set. process.out stays empty, so the rules on lines are tried
// through lines and output_ends_with_newline alone.
TEST_P(WhatIsMalformed, NamesTheFirstFault)
{
    const malformed_case& c = GetParam();
    selftest_run run;
    run.process.exit_code = c.exit_code;
    run.process.signal = c.signal;
    run.process.timed_out = c.timed_out;
    run.process.err = c.err;
    run.lines = c.lines;
    run.output_ends_with_newline = c.ends_with_newline;
    run.report.present = c.report_present;
    run.report.keys_created = c.keys_created;
    run.report.keys_freed = c.keys_freed;
    run.report.keys_live = c.keys_live;
    EXPECT_EQ(what_is_malformed(run), c.verdict);
}

// Expected for status 2, for signal 11 and for a timeout. The last two rows carry exit status 0
// and three good lines, so the status by itself must not be enough to pass a run.
const char* const bad_end = "the run did not end with exit status 0 or 1";
// Covers two lines, four lines, and three lines of which the last has no newline.
const char* const not_three = "standard output is not three whole lines";
const char* const mismatch = "the exit status does not match the lines";
// Either count is enough: 3 created and 2 freed with none live, or 3 and 3 with one live. The same
// imbalance gives no verdict when the report is absent.
const char* const not_freed = "a key object was not freed";

// name | status | signal | timed out | stderr | lines | newline | report | created | freed | live | verdict
INSTANTIATE_TEST_SUITE_P(
    Table, WhatIsMalformed,
    ::testing::Values(
        malformed_case{"all_passed", 0, 0, false, "", {ok, ok, ok}, true, true, 3, 3, 0, ""},
        malformed_case{"one_failed", 1, 0, false, "", {ok, decryption_failed, ok}, true, true, 3, 3, 0, ""},
        malformed_case{
            "stored_ciphertext_made_again", 0, 0, false, "", {ok, vector_passed(1), ok}, true, true, 3, 3, 0, ""},
        malformed_case{"vector_line_of_another_vector",
                       0,
                       0,
                       false,
                       "",
                       {ok, vector_passed(2), ok},
                       true,
                       true,
                       3,
                       3,
                       0,
                       "line 1 is none of the four messages"},
        malformed_case{"first_line_stray",
                       1,
                       0,
                       false,
                       "",
                       {"Encryption failed", ok, ok},
                       true,
                       true,
                       3,
                       3,
                       0,
                       "line 0 is none of the four messages"},
        malformed_case{"last_line_stray",
                       0,
                       0,
                       false,
                       "",
                       {ok, ok, ok + " "},
                       true,
                       true,
                       3,
                       3,
                       0,
                       "line 2 is none of the four messages"},
        malformed_case{
            "status_0_with_a_failure", 0, 0, false, "", {ok, encryption_failed, ok}, true, true, 3, 3, 0, mismatch},
        malformed_case{"status_1_all_passed", 1, 0, false, "", {ok, ok, ok}, true, true, 3, 3, 0, mismatch},
        malformed_case{"status_2", 2, 0, false, "", {ok, ok, ok}, true, true, 3, 3, 0, bad_end},
        malformed_case{"killed_by_a_signal", 0, 11, false, "", {ok, ok, ok}, true, true, 3, 3, 0, bad_end},
        malformed_case{"timed_out", 0, 0, true, "", {ok, ok, ok}, true, true, 3, 3, 0, bad_end},
        malformed_case{
            "stderr_written", 0, 0, false, "x", {ok, ok, ok}, true, true, 3, 3, 0, "standard error is not empty"},
        malformed_case{"two_lines", 0, 0, false, "", {ok, ok}, true, true, 3, 3, 0, not_three},
        malformed_case{"four_lines", 0, 0, false, "", {ok, ok, ok, ok}, true, true, 3, 3, 0, not_three},
        malformed_case{"last_line_unended", 0, 0, false, "", {ok, ok, ok}, false, true, 3, 3, 0, not_three},
        malformed_case{"key_object_not_freed", 0, 0, false, "", {ok, ok, ok}, true, true, 3, 2, 0, not_freed},
        malformed_case{"key_object_live", 0, 0, false, "", {ok, ok, ok}, true, true, 3, 3, 1, not_freed},
        // Without the shim's report there is no balance to hold the run to.
        malformed_case{"no_report", 0, 0, false, "", {ok, ok, ok}, true, false, 3, 2, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The number of lines owed follows from the next two members. A call inside a vector leaves that
// vector unfinished, so RSA_new with 3 key calls owes 2 lines. RSA_free comes after the vector's
// line, so with 1 key call it owes 1 line.
struct finished_case {
    const char* name;
    // "none" stands for a run that ended outside the library's calls; with 3 key calls it owes all
    // three lines.
    const char* in_call;  // the program's call the library ended the run in
    // More than three is a fault of its own, as the row with 5 calls and three good lines shows.
    int key_calls;        // the program's RSA_new calls by then
    std::vector<std::string> lines;
    bool ends_with_newline;
    // Key objects of finished vectors that are still held. One is enough for a fault even when the
    // lines are right.
    int stale_keys;
    const char* verdict;  // finished_part_fault's answer
};

class FinishedPartFault : public ::testing::TestWithParam<finished_case> {};

TEST_P(FinishedPartFault, NamesTheFirstFault)
{
    const finished_case& c = GetParam();
    selftest_run run;
    // The call name and the key counts come from the report, so these rows always mark it present.
    run.report.present = true;
    run.report.in_call = c.in_call;
    run.report.key_calls = c.key_calls;
    run.report.stale_keys = c.stale_keys;
    run.lines = c.lines;
    run.output_ends_with_newline = c.ends_with_newline;
    // The raw output is rebuilt from the lines so that the two agree, each line with its newline.
    for (const auto& line : c.lines) {
        run.process.out += line + "\n";
    }
    // An unended last line loses its newline here as well as in the flag. The row with no lines
    // also has the flag false, and its empty output must not reach pop_back, which is undefined on
    // an empty string.
    if (!c.ends_with_newline && !run.process.out.empty()) {
        run.process.out.pop_back();
    }
    EXPECT_EQ(finished_part_fault(run), c.verdict);
}

// name | call | RSA_new calls | lines | newline | stale keys | verdict
INSTANTIATE_TEST_SUITE_P(
    Table, FinishedPartFault,
    ::testing::Values(
        finished_case{"in_the_first_vector", "RSA_public_encrypt", 1, {}, false, 0, ""},
        finished_case{"in_the_first_vectors_free", "RSA_free", 1, {ok}, true, 0, ""},
        finished_case{"in_the_second_vectors_new", "RSA_new", 2, {decryption_failed}, true, 0, ""},
        finished_case{"after_the_last_vector", "none", 3, {ok, ok, ok}, true, 0, ""},
        finished_case{"a_line_too_early",
                      "RSA_public_encrypt",
                      1,
                      {ok},
                      true,
                      0,
                      "standard output is not 0 whole lines, one per vector finished"},
        finished_case{"a_line_missing",
                      "RSA_new",
                      3,
                      {ok},
                      true,
                      0,
                      "standard output is not 2 whole lines, one per vector finished"},
        finished_case{"line_unended",
                      "RSA_free",
                      1,
                      {ok},
                      false,
                      0,
                      "standard output is not 1 whole lines, one per vector finished"},
        finished_case{"last_finished_line_stray",
                      "RSA_new",
                      3,
                      {ok, "Decryption failed"},
                      true,
                      0,
                      "line 1 is none of the four messages"},
        finished_case{"finished_key_kept", "RSA_new", 2, {ok}, true, 1, "a finished vector's key object was not freed"},
        finished_case{"a_fourth_key_object",
                      "RSA_free",
                      5,
                      {ok, ok, ok},
                      true,
                      0,
                      "the program made more than three key objects"}),
    [](const auto& info) { return std::string(info.param.name); });

// Text and items must correspond exactly, since each row is checked in both directions. Empty text
// stands for no words at all, not for one empty word.
struct split_case {
    const char* name;
    const char* text;
    std::vector<std::string> items;
};

class SplitAndJoin : public ::testing::TestWithParam<split_case> {};

TEST_P(SplitAndJoin, GiveBackTheWords)
{
    const split_case& c = GetParam();
    // Only the separator divides words, so "qemu|-L|/a b" gives three and the space stays inside
    // the last. Splitting at white space would break such a path in two.
    EXPECT_EQ(split_at(c.text, '|'), c.items);
    EXPECT_EQ(joined(c.items, "|"), c.text);
}

// An emulator's words as CMake hands them over (qemu and its options).
INSTANTIATE_TEST_SUITE_P(Table, SplitAndJoin,
                         ::testing::Values(split_case{"none", "", {}}, split_case{"one", "qemu-arm", {"qemu-arm"}},
                                           split_case{"three", "qemu-arm|-L|/sysroot", {"qemu-arm", "-L", "/sysroot"}},
                                           split_case{"a_word_with_spaces", "qemu|-L|/a b", {"qemu", "-L", "/a b"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
