// Every allocation libcrypto makes in one run is failed in turn, one process
// per point: each run must still end properly with three lines and a status
// that matches them, and free every key object it made.
//
// The program cannot keep its library from aborting or deadlocking inside
// its own code when an allocation there fails. But a run that ends in the
// library's code is not the library's doing for that alone: a key object
// the program freed, or a NULL it passed, crashes the library too. So a
// broken run counts as a library finding only when a replay without the
// program shows the same failure: vectors/library_calls.c, a standalone C
// program making the program's library calls in the program's order on its
// vectors (written in from the program's own data), with the same
// allocation failed, built and run alone, ends by the same signal with the
// same first line on standard error, or hangs in the same library frames;
// the replay fails the allocation of the same number within the call of
// the same number, and makes the program's calls with the program's
// allocations in each (ReplayMakesTheProgramsCalls). The replay does what
// the program should do: a program that frees a key twice, or uses it
// after freeing it, breaks the library where the replay does not. A
// finding is printed with its points and its replay's directory, and passes
// once the lines of the vectors the program finished before are right.
// Every other broken run fails the sweep as a fault of the program, with
// its stack: one that no replay shows ("not confirmed"), one whose replay
// cannot be built here (the reason is given), and one in the program's code
// or anywhere else.

#include "finding_reproducer.h"
#include "selftest_run.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

namespace {

// The CPUs this process may run on, which under taskset or a CI quota can
// be fewer than the machine has.
unsigned usable_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::thread::hardware_concurrency();
}

// The runs the library ended with one stack.
struct finding_record {
    library_finding finding;
    std::vector<long> points;
    std::string message;              // the first line the library wrote on standard error
    int calls_done = 0;               // the program's calls returned before
    std::vector<std::string> proofs;  // each point's reproducer: its directory and what it did
};

// The order in which the sweep takes `count` points: 0, 1, 2, ... in full;
// under a time limit spread over the whole range from the start (bit-reversed
// counting: 0, half, a quarter, three quarters, ...), so that a cut-off
// sweep has still covered every part of it evenly.
std::vector<long> visiting_order(long count, bool spread)
{
    std::vector<long> order;
    if (!spread) {
        for (long i = 0; i < count; ++i) {
            order.push_back(i);
        }
        return order;
    }
    unsigned bits = 0;
    while ((1L << bits) < count) {
        ++bits;
    }
    for (unsigned long i = 0; i < (1UL << bits); ++i) {
        unsigned long reversed = 0;
        for (unsigned b = 0; b < bits; ++b) {
            reversed |= ((i >> b) & 1UL) << (bits - 1 - b);
        }
        if (static_cast<long>(reversed) < count) {
            order.push_back(static_cast<long>(reversed));
        }
    }
    return order;
}

// A line of the sanitizers' report on standard error, or "".
std::string sanitizer_line(const std::string& err)
{
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
            line.find("ERROR: LeakSanitizer") != std::string::npos ||
            line.find("runtime error:") != std::string::npos) {
            return line;
        }
    }
    return "";
}

std::string listed_points(std::vector<long> points)
{
    std::sort(points.begin(), points.end());
    std::string s;
    const std::size_t shown = std::min<std::size_t>(points.size(), 12);
    for (std::size_t i = 0; i < shown; ++i) {
        s += (i == 0 ? "" : ", ") + std::to_string(points[i]);
    }
    if (shown < points.size()) {
        s += ", ... (" + std::to_string(points.size()) + " in all)";
    }
    return s;
}

// One row of a table the tools read (tools/lib/records.sh's table_columns):
// the fields tab-separated, each on one line with no tab of its own.
std::string table_row(const std::vector<std::string>& fields)
{
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        row += i == 0 ? "" : "\t";
        for (const char c : fields[i]) {
            row += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
        }
    }
    return row + "\n";
}

// What one point of the sweep came to: a fault of the program (with why),
// a proven library finding, or a run that ended properly.
struct verdict {
    selftest_run run;
    std::string fault;                       // "" unless the program is to blame
    std::optional<library_finding> finding;  // set when proven
    std::string message;                     // the first line on standard error
    std::string proof;                       // the replay's directory and what it did
    bool delivered = false;                  // the allocation was reached and failed
    int retries = 0;                         // runs made again under emulation
};

// One run with allocation `point` failed, judged. `program_play` is the
// library bug the shim plays in the program's run; the replay is
// run under `replay.play`.
verdict judge_point(long point, const std::filesystem::path& findings_dir, const replay_settings& replay,
                    const std::vector<std::string>& program_play)
{
    verdict v;
    std::vector<std::string> env = program_play;
    env.push_back("SHIM_ALLOC_FAIL=" + std::to_string(point));
    const run_options options{.env = env,
                              .shim = true,
                              .library_may_leak = true,
                              .timeout_seconds = replay.hang_seconds,
                              .report_seconds = emulated() ? 30 : 5};
    v.run = run_selftest(options);
    // qemu-user now and then hangs in a run that takes a fraction of a
    // second alone (seen on armhf, arm64 and s390x, up to 3 times in one
    // sweep, never twice at the same point): under emulation a run that
    // timed out is made again, up to 3 times.
    // A played hang is meant, and never ends: it is not made again.
    for (int retry = 0; emulated() && program_play.empty() && v.run.process.timed_out && retry < 3; ++retry) {
        ++v.retries;
        v.run = run_selftest(options);
    }
    const selftest_run& run = v.run;
    std::string fault = run.report.present ? what_is_malformed(run) : "the shim wrote no report";
    v.delivered = run.report.alloc_failed == 1;
    if (!v.delivered && fault.empty() && run.report.allocations >= point) {
        fault = "the run made the allocation but it was not failed";
    }
    v.message = run.process.err.substr(0, run.process.err.find('\n'));
    // The library ended the run in its own code: a finding when its replay
    // shows the same, once what the program had finished is checked.
    const std::optional<library_finding> finding = fault.empty() ? std::nullopt : library_finding_in(run);
    if (finding) {
        fault = v.delivered ? finished_part_fault(run) : "the allocation had not been failed yet";
        if (fault.empty()) {
            const reproduction proof = reproduce_finding(
                point, run, *finding, v.message, findings_dir / ("allocation-" + std::to_string(point)), replay);
            v.proof = proof.directory.string() + ": " + proof.shown;
            if (proof.reproduced) {
                v.finding = finding;
                return v;
            }
            fault = proof.buildable
                        ? "library finding not confirmed: its replay, holding nothing of the program, did not do "
                          "the same (" +
                              v.proof + "; see report.txt there)"
                        : "not shown to be the library's, since " + proof.shown;
        }
        fault = how_run_ended(run).append(", and ").append(fault);
    } else if (!fault.empty() && run.report.signal != 0) {
        fault += ": " + how_run_ended(run);
    }
    if (!fault.empty()) {
        if (const std::string sanitizer = sanitizer_line(run.process.err); !sanitizer.empty()) {
            fault += "; the sanitizer reported: " + sanitizer;
        }
    }
    v.fault = fault;
    return v;
}

// A run takes 10 to 20 ms natively: one still going after a few seconds
// hangs. Under emulation runs are far slower, and the limit longer.
int hang_seconds()
{
    return emulated() ? 60 : 5;
}

// What a sweep is to do: fail every step-th of `points` allocations, for at
// most `seconds_allowed` seconds (0: no limit), against a library bug the
// shim plays (`play`, empty: none).
struct sweep_plan {
    long points = 0;
    long step = 1;
    long seconds_allowed = 0;
    std::filesystem::path findings_dir;
    std::vector<std::string> play;
};

// What it came to; each run that was the program's fault is a failure of
// the test already, the first five with their stacks.
struct sweep_outcome {
    long planned = 0;  // points 1, 1 + step, ... up to points
    long covered = 0;
    long broken_runs = 0;
    long failing_runs = 0;
    long delivered = 0;
    long finding_runs = 0;
    long emulator_retries = 0;
    double seconds = 0;
    unsigned workers = 0;
    std::map<std::string, finding_record> findings;  // by signal and stack
};

sweep_outcome sweep(const sweep_plan& plan)
{
    sweep_outcome out;
    out.planned = (plan.points - 1) / plan.step + 1;
    const std::vector<long> order = visiting_order(out.planned, plan.seconds_allowed > 0);
    std::filesystem::remove_all(plan.findings_dir);
    std::filesystem::create_directories(plan.findings_dir);

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(plan.seconds_allowed);
    std::atomic<std::size_t> next{0};
    std::atomic<long> covered{0};
    std::atomic<long> broken_runs{0};
    std::atomic<long> failing_runs{0};
    std::atomic<long> delivered{0};
    std::atomic<long> finding_runs{0};
    std::atomic<long> emulator_retries{0};
    std::mutex results_lock;
    out.workers = std::max(2U, usable_cpus());
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < out.workers; ++w) {
        pool.emplace_back([&] {
            for (std::size_t at = next++; at < order.size(); at = next++) {
                if (plan.seconds_allowed > 0 && std::chrono::steady_clock::now() >= deadline) {
                    break;
                }
                ++covered;
                const long point = 1 + order[at] * plan.step;
                const verdict v = judge_point(point, plan.findings_dir,
                                              {.play = plan.play, .hang_seconds = hang_seconds()}, plan.play);
                emulator_retries += v.retries;
                if (v.delivered) {
                    ++delivered;
                }
                if (v.finding) {
                    ++finding_runs;
                    const std::lock_guard lock(results_lock);
                    auto& record = out.findings[v.finding->what + " " + joined(v.finding->frames, " < ")];
                    record.finding = *v.finding;
                    record.points.push_back(point);
                    record.message = v.message;
                    record.calls_done = v.run.report.calls_done;
                    record.proofs.push_back(v.proof);
                } else if (!v.fault.empty()) {
                    const std::lock_guard lock(results_lock);
                    if (broken_runs++ < 5) {
                        ADD_FAILURE() << "allocation " << point << " of " << plan.points
                                      << ": a fault of the program: " << v.fault << "\n"
                                      << describe(v.run);
                    }
                } else if (!all_lines_pass(v.run)) {
                    ++failing_runs;
                }
            }
        });
    }
    for (auto& t : pool) {
        t.join();
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.covered = covered.load();
    out.broken_runs = broken_runs.load();
    out.failing_runs = failing_runs.load();
    out.delivered = delivered.load();
    out.finding_runs = finding_runs.load();
    out.emulator_retries = emulator_retries.load();
    return out;
}

// A sweep its time limit cut short must have used the whole limit: one that
// stopped sooner read the limit wrongly, and covered less than it was given
// time for.
void expect_limit_used(const sweep_outcome& o, long seconds_allowed)
{
    if (seconds_allowed > 0 && o.covered < o.planned) {
        EXPECT_GE(o.seconds, static_cast<double>(seconds_allowed))
            << "the sweep stopped after " << o.seconds << " s, " << o.covered << " of " << o.planned
            << " points, before its time limit of " << seconds_allowed << " s";
    }
}

// The least a time-limited sweep must cover of its points: a quarter, in
// bit-reversed order every fourth point over the whole range.
long coverage_floor(long planned)
{
    return (planned + 3) / 4;
}

TEST(AllocationSweep, EveryAllocationFailedInTurn)
{
    if (SELFTEST_ON_BORINGSSL) {
        GTEST_SKIP() << "BoringSSL has no allocator hooks to fail its allocations through";
    }
    const selftest_run counted = run_selftest({.env = {"SHIM_ALLOC_FAIL=0"}, .shim = true});
    expect_well_formed(counted);
    ASSERT_TRUE(counted.report.present) << describe(counted);
    ASSERT_EQ(counted.report.hooks, 1) << "the allocator hooks were not taken";
    const long points = counted.report.allocations;
    // More than the program's own objects, 3 key objects and 24 big numbers
    // (OpenSSL makes thousands of allocations in all, wolfSSL tens).
    ASSERT_GE(points, 30) << describe(counted);

    // Under qemu-user a run takes a few hundred times as long: there, or
    // when the build asks for it, the sweep fails every step-th allocation
    // only, a stated sample. A build may instead give the sweep a time
    // limit: it then takes the points spread over the whole range, and as
    // many as the limit allows, at least the floor.
    const long runs = SELFTEST_SWEEP_RUNS > 0 ? SELFTEST_SWEEP_RUNS : emulated() ? 400 : 0;
    const long step = runs > 0 ? std::max(1L, points / runs) : 1;
    const long seconds_allowed = SELFTEST_SWEEP_SECONDS;

    // Each finding's reproducer and report, written afresh by every sweep.
    const std::filesystem::path findings_dir = FINDINGS_DIR;
    // SELFTEST_SWEEP_PLAY=SHIM_PLAY_ABORT=FUNC:N (or SHIM_PLAY_HANG=...):
    // the whole sweep against a library bug played by the shim, for
    // the program's runs and their replays alike.
    std::vector<std::string> play;
    if (const char* played = std::getenv("SELFTEST_SWEEP_PLAY"); played != nullptr && *played != '\0') {
        play.emplace_back(played);
        std::printf("allocation sweep: against a library bug played by the shim: %s\n", played);
    }
    const sweep_outcome o = sweep({.points = points,
                                   .step = step,
                                   .seconds_allowed = seconds_allowed,
                                   .findings_dir = findings_dir,
                                   .play = play});
    const long planned = o.planned;
    const long sampled = o.covered;
    const auto& findings = o.findings;
    if (step > 1) {
        std::printf("allocation sweep: a sample, every %ld-th of %ld allocations; %ld runs timed "
                    "out and were made again\n",
                    step, points, o.emulator_retries);
    }
    if (seconds_allowed > 0) {
        std::printf("allocation sweep: within a time limit of %ld s, %ld of %ld points (the floor: %ld, a quarter), "
                    "spread over the whole range (bit-reversed order)%s\n",
                    seconds_allowed, sampled, planned, coverage_floor(planned),
                    sampled < planned ? "" : ": all of them");
        expect_limit_used(o, seconds_allowed);
        EXPECT_GE(sampled, coverage_floor(planned))
            << "the sweep covered " << sampled << " of " << planned << " points in its time limit of "
            << seconds_allowed << " s, below its floor of a quarter: raise -DSELFTEST_SWEEP_SECONDS";
    }
    std::printf("allocation sweep: %ld points covered in %.1f s with %u workers; %ld failures delivered; %ld runs "
                "reported a failure; %zu library findings in %ld runs\n",
                sampled, o.seconds, o.workers, o.delivered, o.failing_runs, findings.size(), o.finding_runs);
    // The findings in words (summary.txt) and as data for the tools
    // (summary.tsv, one finding a row; sweep.tsv, the sweep's figures), whose
    // columns are read by name through tools/lib/records.sh.
    std::ofstream summary(findings_dir / "summary.txt");
    std::ofstream table(findings_dir / "summary.tsv");
    summary << "Library findings of the allocation sweep: " << findings.size() << " (" << sampled << " of " << points
            << " allocations failed in turn)\n";
    table << table_row({"finding", "kind", "what", "allocations", "call", "returned", "initialisation", "wrote",
                        "stack", "proofs", "said"});
    int number = 0;
    for (const auto& [key, record] : findings) {
        const library_finding& f = record.finding;
        const std::string what =
            f.what == "hang" ? "hang (no exit in " + std::to_string(hang_seconds()) + " s)" : f.what;
        const bool initialising = std::find(f.frames.begin(), f.frames.end(), "OPENSSL_init_crypto") != f.frames.end();
        const std::string allocations = listed_points(record.points);
        const std::string stack = joined(f.frames, " < ");
        const std::string proofs = joined(record.proofs, "; ");
        // The finding in words, up to its proof.
        std::string said = what;
        said += " at allocation ";
        said += allocations;
        said += ", in the program's library call " + f.in_call + " after " + std::to_string(record.calls_done) +
                " had returned";
        said += initialising ? ", inside the library's initialisation" : "";
        said += record.message.empty() ? "" : "; it wrote: " + record.message;
        said += "; library stack, innermost first: ";
        said += stack;
        std::string line = "library finding " + std::to_string(++number) + ": ";
        line += said;
        line += "; proven by a reproducer holding nothing of the program: ";
        line += proofs;
        std::printf("allocation sweep: %s\n", line.c_str());
        summary << line << "\n";
        table << table_row({std::to_string(number), f.what, what, allocations, f.in_call,
                            std::to_string(record.calls_done), initialising ? "yes" : "no", record.message, stack,
                            proofs, said});
    }
    const auto tenths = [](double seconds) {
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%.1f", seconds);
        return std::string(text.data());
    };
    std::ofstream figures(findings_dir / "sweep.tsv");
    figures << table_row({"covered", "allocations", "seconds", "workers", "delivered", "failing_runs", "findings",
                          "finding_runs"})
            << table_row({std::to_string(sampled), std::to_string(points), tenths(o.seconds), std::to_string(o.workers),
                          std::to_string(o.delivered), std::to_string(o.failing_runs), std::to_string(findings.size()),
                          std::to_string(o.finding_runs)});
    EXPECT_EQ(o.broken_runs, 0);
    // A run draws a few allocations more or fewer than the counted one (the
    // sizes of random numbers vary), so the last few points may not be
    // reached; every other point's failure must have been delivered.
    EXPECT_GE(o.delivered, sampled - 16) << "of " << sampled << " points";
    // A finding's run reported no vector failing, nor passing: it counts as
    // neither below.
    const long completed = o.delivered - o.finding_runs;
    // On OpenSSL some failures reach the program as a failing vector, and
    // most are absorbed by the library (caches, error texts it can do
    // without); none or all would mean the hooks are not doing what the sweep
    // thinks. wolfSSL allocates only for the work itself and absorbs none:
    // every failure it is given must fail a vector.
    EXPECT_GT(o.failing_runs, 0);
    if (SELFTEST_ON_WOLFSSL) {
        EXPECT_EQ(o.failing_runs, completed);
    } else {
        EXPECT_LT(o.failing_runs, completed);
    }
}

// A time limit is kept, and used whole: a sweep given one second, which
// covers a small part of the range, stops at its limit and not before.
TEST(AllocationSweep, TimeLimitUsedWhole)
{
    if (SELFTEST_ON_BORINGSSL) {
        GTEST_SKIP() << "BoringSSL has no allocator hooks to fail its allocations through";
    }
    const selftest_run counted = run_selftest({.env = {"SHIM_ALLOC_FAIL=0"}, .shim = true});
    ASSERT_TRUE(counted.report.present) << describe(counted);
    const long limit = 1;
    const sweep_outcome o = sweep({.points = counted.report.allocations,
                                   .step = 1,
                                   .seconds_allowed = limit,
                                   .findings_dir = FINDINGS_DIR "-time-limited",
                                   .play = {}});
    // Not "allocation sweep: ...", the lines CI and the matrix pick out as
    // the build's sweep.
    std::printf("a time-limited sweep: %ld of %ld points in %.1f s, within a limit of %ld s\n", o.covered, o.planned,
                o.seconds, limit);
    EXPECT_GT(o.covered, 0);
    expect_limit_used(o, limit);
}

// The replay with nothing failed, built once for the tests below.
const replay_build& plain_replay()
{
    static const scratch_dir dir;
    static const replay_build build = build_replay({}, 600, dir.path);
    return build;
}

// The calls the shim logged of a run, "NAME ALLOCATIONS" a line.
selftest_run logged_run(std::vector<std::string> env, const std::string& program, const std::filesystem::path& log)
{
    env.push_back("SHIM_CALL_LOG=" + log.string());
    return run_selftest({.env = env, .shim = true, .program = program});
}

// The replay makes the program's library calls in the program's order, and
// the library makes the same allocations in each, so that allocation N is
// the same allocation in both: with nothing failed, and on each path a
// failing call takes the program along, each at the vector where it
// matters. So does the benchmark's reference, the same C program with no
// allocation failed, no time limit and the machine's configuration. All run
// under the shim's fixed random stream: the sizes of random numbers
// decide a few allocations.
struct replay_case {
    const char* name;
    std::string fault;  // what the shim does, "" for nothing
};
const auto replay_cases = std::to_array<replay_case>({
    {"nothing_failed", ""},
    {"key_object_of_vector_1", "SHIM_FAIL=RSA_new:2"},
    {"first_component_of_vector_0", "SHIM_FAIL=BN_bin2bn:1"},
    {"fifth_component_of_vector_1", "SHIM_FAIL=BN_bin2bn:13"},
    {"last_component_of_vector_2", "SHIM_FAIL=BN_bin2bn:24"},
    {"key_setter_of_vector_2", "SHIM_FAIL=RSA_set0_key:3"},
    {"factors_setter_of_vector_0", "SHIM_FAIL=RSA_set0_factors:1"},
    {"crt_setter_of_vector_1", "SHIM_FAIL=RSA_set0_crt_params:2"},
    {"encryption_of_vector_1", "SHIM_FAIL=RSA_public_encrypt:2"},
    {"encryption_of_vector_0_one_byte_long", "SHIM_LENGTH=RSA_public_encrypt:1@1"},
    {"fresh_decryption_of_vector_0", "SHIM_FAIL=RSA_private_decrypt:1"},
    {"stored_decryption_of_vector_1", "SHIM_FAIL=RSA_private_decrypt:4"},
    {"stored_decryption_of_vector_2_garbled", "SHIM_GARBLE=RSA_private_decrypt:6@0"},
    {"seed_of_vector_1_repeated", "SHIM_RAND=seed:1"},
});

// Named by their rows in test output and CTest's list.
void PrintTo(const replay_case& c, std::ostream* out)
{
    *out << c.name;
}

class ReplayMakesTheProgramsCalls : public testing::TestWithParam<replay_case> {};

TEST_P(ReplayMakesTheProgramsCalls, CallByCall)
{
    if (const std::string why = replays_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const replay_build& replay = plain_replay();
    ASSERT_FALSE(replay.program.empty()) << replay.why_not << "\n" << replay.build_output;
    const replay_case& c = GetParam();
    std::vector<std::string> env = {"SHIM_ALLOC_FAIL=0"};
    if (!c.fault.empty()) {
        env.push_back(c.fault);
    }
    if (!c.fault.starts_with("SHIM_RAND=")) {
        env.emplace_back("SHIM_RAND=seed:");  // the fixed stream, no seed repeated
    }
    const scratch_dir dir;
    const selftest_run program = logged_run(env, "", dir.path / "program.log");
    const std::string program_calls = read_file(dir.path / "program.log");
    expect_well_formed(program);
    ASSERT_FALSE(program_calls.empty()) << describe(program);
    const std::array<std::pair<std::string, std::string>, 2> drivers = {
        {{"replay", replay.program.string()}, {"reference", REFERENCE_PROGRAM}}};
    for (const auto& [name, path] : drivers) {
        const selftest_run replayed = logged_run(env, path, dir.path / (name + ".log"));
        EXPECT_EQ(read_file(dir.path / (name + ".log")), program_calls)
            << "the " << name << "'s calls (left) and the program's, with allocations";
        EXPECT_EQ(replayed.lines, program.lines) << describe(replayed);
        EXPECT_EQ(replayed.process.exit_code, program.process.exit_code) << describe(replayed);
        EXPECT_EQ(replayed.report.allocations, program.report.allocations) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReplayMakesTheProgramsCalls, testing::ValuesIn(replay_cases),
                         [](const testing::TestParamInfo<replay_case>& info) { return std::string(info.param.name); });

// A replay carries the library configuration of the runs it replays: built
// under one, it gives that run's lines whatever OPENSSL_CONF it is started
// with, the machine's stock one included.
struct carried_case {
    const char* name;
    std::string carried;     // the OPENSSL_CONF of the run replayed ("": the suite's)
    std::string started;     // the OPENSSL_CONF the replay is started with ("": none)
    bool vectors_pass;       // what the carried configuration gives
    bool included;           // the carried one reached through an .include, both files gone before the replay runs
    std::string appended{};  // added to a copy of the carried one
    bool quoted{};           // included from a directory whose name has a space, by a quoted path
};
const auto carried_cases = std::to_array<carried_case>({
    {"null_provider_under_the_suites", FIXTURE_DIR "/null_provider.cnf", SUITE_OPENSSL_CONF, false, false},
    {"null_provider_under_the_stock_one", FIXTURE_DIR "/null_provider.cnf", "", false, false},
    {"suites_under_null_provider", "", FIXTURE_DIR "/null_provider.cnf", true, false},
    {"suites_under_a_missing_file", "", "/nonexistent/openssl.cnf", true, false},
    {"included_null_provider_gone", FIXTURE_DIR "/null_provider.cnf", SUITE_OPENSSL_CONF, false, true},
    {"null_provider_with_an_at_sign", FIXTURE_DIR "/null_provider.cnf", SUITE_OPENSSL_CONF, false, false,
     "[tls_defaults]\nCipherString = DEFAULT@SECLEVEL=2\n"},
    {"included_by_a_quoted_path_gone", FIXTURE_DIR "/null_provider.cnf", SUITE_OPENSSL_CONF, false, true, "", true},
});

void PrintTo(const carried_case& c, std::ostream* out)
{
    *out << c.name;
}

class ReplayCarriesItsConfiguration : public testing::TestWithParam<carried_case> {};

TEST_P(ReplayCarriesItsConfiguration, WhateverItIsStartedWith)
{
    const carried_case& c = GetParam();
    if (const std::string why = replays_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (!SELFTEST_HAS_PROVIDERS) {
        GTEST_SKIP() << "OpenSSL before 3.0 has no providers";
    }
    const scratch_dir dir;
    std::string carried = c.carried;
    if (c.included || !c.appended.empty()) {
        const auto configuration = dir.path / "configuration";
        const auto copy = configuration / (c.quoted ? "with space" : "") / "copied.cnf";
        std::filesystem::create_directories(copy.parent_path());
        std::ofstream(copy) << read_file(c.carried) << c.appended;
        carried = copy.string();
        if (c.included) {
            std::ofstream(configuration / "openssl.cnf")
                << ".include = " << (c.quoted ? "\"" + copy.string() + "\"" : copy.string()) << "\n";
            carried = (configuration / "openssl.cnf").string();
        }
    }
    const library_inputs inputs = carried.empty() ? suite_inputs() : inputs_of({"OPENSSL_CONF=" + carried});
    const replay_build replay = build_replay({}, 600, dir.path, "", inputs);
    std::filesystem::remove_all(dir.path / "configuration");
    ASSERT_FALSE(replay.program.empty()) << replay.why_not << "\n" << replay.build_output;
    const std::vector<std::string> env = {c.started.empty() ? "OPENSSL_CONF" : "OPENSSL_CONF=" + c.started};
    const selftest_run run =
        run_selftest({.env = env, .program = replay.program.string(), .suite_configuration = false});
    EXPECT_EQ(what_is_malformed(run), "") << describe(run);
    EXPECT_EQ(all_lines_pass(run), c.vectors_pass) << describe(run);
    if (!c.vectors_pass) {
        EXPECT_EQ(run.lines, std::vector<std::string>(3, encryption_failed)) << describe(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReplayCarriesItsConfiguration, testing::ValuesIn(carried_cases),
                         [](const testing::TestParamInfo<carried_case>& info) { return std::string(info.param.name); });

// A library bug made to order: the shim plays a library that aborts
// or hangs when an allocation fails inside one later call of the program.
// The sweep's judgement of a point inside that call must name it a library
// finding, proven by a replay that fails alone under the same play; and
// must not, when the replay does not show it or cannot be built.
enum class expected { finding, not_confirmed, not_buildable };
struct played_case {
    const char* name;
    const char* bug;       // SHIM_PLAY_ABORT or SHIM_PLAY_HANG
    const char* call;      // the call it is played in, FUNC:N (the program's Nth call of FUNC)
    bool replay_played;    // the replay runs under the same play
    const char* compiler;  // "": this build's
    expected outcome;
};
const auto played_cases = std::to_array<played_case>({
    // name                             bug                played in the call     replayed compiler  outcome
    {"abort_vector_1_fresh_decryption", "SHIM_PLAY_ABORT", "RSA_private_decrypt:3", true, "", expected::finding},
    {"hang_vector_2_encryption", "SHIM_PLAY_HANG", "RSA_public_encrypt:3", true, "", expected::finding},
    {"abort_vector_0_stored_decryption", "SHIM_PLAY_ABORT", "RSA_private_decrypt:2", true, "", expected::finding},
    {"abort_not_replayed", "SHIM_PLAY_ABORT", "RSA_private_decrypt:3", false, "", expected::not_confirmed},
    {"abort_no_compiler", "SHIM_PLAY_ABORT", "RSA_private_decrypt:3", true, "/nonexistent/cc", expected::not_buildable},
});

// The allocation in the middle of the program's Nth call of FUNC, from the
// shim's call log of a run with nothing failed; -1 when it makes
// none there.
long allocation_inside(const std::string& call)
{
    const std::string func = call.substr(0, call.find(':'));
    const int n = std::stoi(call.substr(call.find(':') + 1));
    const scratch_dir dir;
    const selftest_run counted = logged_run({"SHIM_ALLOC_FAIL=0"}, "", dir.path / "calls.log");
    if (!what_is_malformed(counted).empty()) {
        return -1;
    }
    std::istringstream log(read_file(dir.path / "calls.log"));
    long before = 0;
    int seen = 0;
    std::string name;
    for (long allocations = 0; log >> name >> allocations; before += allocations) {
        if (name == func && ++seen == n) {
            return allocations > 0 ? before + 1 + allocations / 2 : -1;
        }
    }
    return -1;
}

void PrintTo(const played_case& c, std::ostream* out)
{
    *out << c.name;
}

// Under an emulator whose signal frames the unwinder cannot get out of
// (bookworm's qemu-user 7.2 for ppc64el), no stack reaches the code a
// signal came in: a run the library ends cannot be told the library's, and
// every one stays the program's fault. Why, with what the probe saw; ""
// where stacks unwind, and natively, where they must.
std::string signal_frames_not_unwound()
{
    static const std::string why = [] {
        if (!emulated()) {
            return std::string();
        }
        const scratch_dir dir;
        std::vector<std::string> env;
        const std::vector<std::string> command = preloaded_command(SIGNAL_UNWIND_PROBE, dir.path, env);
        const process_result probe = run_process(command, env, std::chrono::seconds(120));
        if (probe.signal == 0 && !probe.timed_out && probe.out.ends_with("passed\n")) {
            return std::string();
        }
        return "the emulator " + command.front() +
               " lays out signal frames the unwinder cannot get out of, so no stack reaches the code a signal "
               "came in (a handler's walk in " SIGNAL_UNWIND_PROBE ": " +
               describe(probe) + ")";
    }();
    return why;
}

class PlayedLibraryBug : public testing::TestWithParam<played_case> {};

TEST_P(PlayedLibraryBug, JudgedByItsReplay)
{
    if (const std::string why = replays_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (const std::string why = signal_frames_not_unwound(); !why.empty()) {
        // A skip on ppc64el: bookworm's qemu-ppc64le, whose trampoline
        // libgcc's unwinder does not recognise. Elsewhere a failure: what
        // the shim mends (unwind_gaps.cpp) does not hold.
#if defined(__powerpc64__)
        GTEST_SKIP() << why;
#else
        FAIL() << why;
#endif
    }
    const played_case& c = GetParam();
#if defined(__arm__)
    if (std::string_view(c.bug) == "SHIM_PLAY_HANG") {
        GTEST_SKIP() << "on 32-bit Arm the unwinder stops at libcrypto's first frame (Debian's libcrypto has no "
                        ".ARM.exidx entries), so no stack, the replay's included, shows the library frames a "
                        "hang is proven by: a hang is the program's fault here";
    }
#endif
    const long point = allocation_inside(c.call);
    ASSERT_GT(point, 0) << "no allocation inside " << c.call;
    const std::string play = std::string(c.bug) + "=" + c.call;
    // A shorter limit than the sweep's for the played hang: a run takes
    // some 20 ms (under qemu-user about a second), and the played hang never
    // ends.
    replay_settings settings{.hang_seconds = emulated() ? 10 : 2, .compiler = c.compiler};
    if (c.replay_played) {
        settings.play = {play};
    }
    // Written where `make findings` leaves them, apart from the sweep's own.
    const std::filesystem::path dir = std::filesystem::path(FINDINGS_DIR "-played") / c.name;
    std::filesystem::remove_all(dir);
    const verdict v = judge_point(point, dir, settings, {play});
    const std::string shown = "allocation " + std::to_string(point) + ", " + play + ": " +
                              (v.fault.empty() ? "no fault of the program" : v.fault) + "\n" + describe(v.run);
    switch (c.outcome) {
    case expected::finding: {
        ASSERT_TRUE(v.finding.has_value()) << shown;
        EXPECT_TRUE(std::string_view(c.call).starts_with(v.finding->in_call + ":")) << shown;
        EXPECT_EQ(v.finding->what, std::string(c.bug) == "SHIM_PLAY_HANG" ? "hang" : "SIGABRT") << shown;
        const std::filesystem::path proof = dir / ("allocation-" + std::to_string(point));
        EXPECT_NE(read_file(proof / "report.txt").find("reproduced: yes"), std::string::npos) << shown;
        // Nothing of the program's sources, the vectors written in.
        const std::string source = read_file(proof / "reproducer.c");
        EXPECT_EQ(source.find("#include \""), std::string::npos);
        EXPECT_EQ(source.find("@VECTORS@"), std::string::npos);
        break;
    }
    case expected::not_confirmed:
        EXPECT_FALSE(v.finding.has_value()) << shown;
        EXPECT_NE(v.fault.find("library finding not confirmed"), std::string::npos) << shown;
        break;
    case expected::not_buildable:
        EXPECT_FALSE(v.finding.has_value()) << shown;
        EXPECT_NE(v.fault.find("no replay could be built"), std::string::npos) << shown;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayedLibraryBug, testing::ValuesIn(played_cases),
                         [](const testing::TestParamInfo<played_case>& info) { return std::string(info.param.name); });

}  // namespace
