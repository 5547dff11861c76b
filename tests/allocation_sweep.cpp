// Every allocation libcrypto makes in one run is failed in turn, one process
// per point: each run must still end properly with three lines and a status
// that matches them, and free every key object it made.
//
// The program cannot keep its library from aborting or deadlocking inside
// its own code when an allocation there fails. But a run that ends in the
// library's code is not the library's doing for that alone: a key object
// the program freed, or a NULL it passed, crashes the library too. So a
// broken run counts as a library finding only when both hold:
//  - it ended before the program had handed the library anything: in the
//    program's first library call, RSA_new(), which takes no argument, no
//    call having returned to the program before, inside the library's own
//    initialisation (OPENSSL_init_crypto on the stack). The program's
//    mistakes can reach the library only through what it passes and what it
//    does with what it gets back, and it had done neither;
//  - a reproducer holding nothing of the program shows the same failure:
//    support/startup_reproducer.c, with this allocation failed, built and
//    run alone, ends by the same signal with the same first line on
//    standard error, or hangs in the same library frames. That rules out
//    what the first condition cannot see (the shim's or the program's
//    process around the library, a point that moved with a library
//    update), and it is what a library developer gets.
// Such a finding is printed with its points and its reproducer's
// directory, and passes once the lines of the vectors the program finished
// before are right. Every other broken run fails the sweep as a fault of
// the program, with its stack: one in the library's code after the first
// call, one that no reproducer shows ("not confirmed"), and one in the
// program's code or anywhere else.

#include "finding_reproducer.h"
#include "selftest_run.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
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

std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string s;
    for (const auto& item : items) {
        s += (s.empty() ? "" : separator) + item;
    }
    return s;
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
    // many as the limit allows.
    const long runs = SELFTEST_SWEEP_RUNS > 0 ? SELFTEST_SWEEP_RUNS : emulated() ? 400 : 0;
    const long step = runs > 0 ? std::max(1L, points / runs) : 1;
    const long seconds_allowed = SELFTEST_SWEEP_SECONDS;
    // A run takes 10 to 20 ms natively: one still going after a few seconds
    // hangs. Under emulation runs are far slower, and the limit longer.
    const int hang_seconds = emulated() ? 60 : 5;
    const long planned = (points - 1) / step + 1;  // points 1, 1 + step, ... up to points
    const std::vector<long> order = visiting_order(planned, seconds_allowed > 0);

    // Each finding's reproducer and report, written afresh by every sweep.
    const std::filesystem::path findings_dir = FINDINGS_DIR;
    std::filesystem::remove_all(findings_dir);
    std::filesystem::create_directories(findings_dir);

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(seconds_allowed);
    std::atomic<std::size_t> next{0};
    std::atomic<long> covered{0};
    std::atomic<long> broken_runs{0};
    std::atomic<long> failing_runs{0};
    std::atomic<long> delivered{0};
    std::atomic<long> emulator_retries{0};
    std::atomic<long> finding_runs{0};
    std::map<std::string, finding_record> findings;  // by signal and stack
    std::mutex results_lock;
    const unsigned workers = std::max(2U, usable_cpus());
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (std::size_t at = next++; at < order.size(); at = next++) {
                if (seconds_allowed > 0 && std::chrono::steady_clock::now() >= deadline) {
                    break;
                }
                ++covered;
                const long point = 1 + order[at] * step;
                const run_options options{.env = {"SHIM_ALLOC_FAIL=" + std::to_string(point)},
                                          .shim = true,
                                          .library_may_leak = true,
                                          .timeout_seconds = hang_seconds,
                                          .report_seconds = emulated() ? 30 : 5};
                selftest_run run = run_selftest(options);
                // qemu-user now and then hangs in a run that takes a fraction
                // of a second alone (seen on armhf, arm64 and s390x, up to 3
                // times in one sweep, never twice at the same point): under
                // emulation a run that timed out is made again, up to 3
                // times, and counted.
                for (int retry = 0; emulated() && run.process.timed_out && retry < 3; ++retry) {
                    ++emulator_retries;
                    run = run_selftest(options);
                }
                // Only the first few broken runs are reported, each with its
                // whole output.
                std::string fault = run.report.present ? what_is_malformed(run) : "the shim wrote no report";
                if (run.report.alloc_failed == 1) {
                    ++delivered;
                } else if (fault.empty() && run.report.allocations >= point) {
                    fault = "the run made the allocation but it was not failed";
                }
                const std::string message = run.process.err.substr(0, run.process.err.find('\n'));
                // The library ended the run in its own code: a finding when
                // it did so in its own start-up and its reproducer shows the
                // same, once what the program had finished is checked.
                const std::optional<library_finding> finding = fault.empty() ? std::nullopt : library_finding_in(run);
                if (finding) {
                    fault = run.report.alloc_failed == 1 ? finished_part_fault(run)
                                                         : "the allocation had not been failed yet";
                    if (const std::string outside = outside_library_startup(run, *finding); !outside.empty()) {
                        std::string why = "not the library's alone: " + outside;
                        why += " (it counts as the library's only before the program has handed it anything)";
                        fault = fault.empty() ? why : why.append("; and ").append(fault);
                    }
                    if (fault.empty()) {
                        const reproduction proof = reproduce_startup_finding(
                            point, *finding, message, findings_dir / ("allocation-" + std::to_string(point)));
                        const std::string where = proof.directory.string() + ": " + proof.shown;
                        if (proof.reproduced) {
                            ++finding_runs;
                            const std::lock_guard lock(results_lock);
                            auto& record = findings[finding->what + " " + joined(finding->frames, " < ")];
                            record.finding = *finding;
                            record.points.push_back(point);
                            record.message = message;
                            record.proofs.push_back(where);
                            continue;
                        }
                        fault = "library finding not confirmed: its reproducer, holding nothing of the program, "
                                "did not do the same (" +
                                where + "; see report.txt there)";
                    }
                    fault = how_run_ended(run).append(", and ").append(fault);
                } else if (!fault.empty() && run.report.signal != 0) {
                    fault += ": " + how_run_ended(run);
                }
                if (!fault.empty()) {
                    if (const std::string sanitizer = sanitizer_line(run.process.err); !sanitizer.empty()) {
                        fault += "; the sanitizer reported: " + sanitizer;
                    }
                    const std::lock_guard lock(results_lock);
                    if (broken_runs++ < 5) {
                        ADD_FAILURE() << "allocation " << point << " of " << points
                                      << ": a fault of the program: " << fault << "\n"
                                      << describe(run);
                    }
                } else if (!all_lines_pass(run)) {
                    ++failing_runs;
                }
            }
        });
    }
    for (auto& t : pool) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long sampled = covered.load();
    if (step > 1) {
        std::printf("allocation sweep: a sample, every %ld-th of %ld allocations; %ld runs timed "
                    "out and were made again\n",
                    step, points, emulator_retries.load());
    }
    if (seconds_allowed > 0) {
        std::printf("allocation sweep: within a time limit of %ld s, %ld of %ld points, spread over the whole "
                    "range (bit-reversed order)%s\n",
                    seconds_allowed, sampled, planned, sampled < planned ? "" : ": all of them");
    }
    std::printf("allocation sweep: %ld points covered in %.1f s with %u workers; %ld failures delivered; %ld runs "
                "reported a failure; %zu library findings in %ld runs\n",
                sampled, seconds, workers, delivered.load(), failing_runs.load(), findings.size(), finding_runs.load());
    std::ofstream summary(findings_dir / "summary.txt");
    summary << "Library findings of the allocation sweep: " << findings.size() << " (" << sampled << " of " << points
            << " allocations failed in turn)\n";
    int number = 0;
    for (const auto& [key, record] : findings) {
        const library_finding& f = record.finding;
        const std::string what = f.what == "hang" ? "hang (no exit in " + std::to_string(hang_seconds) + " s)" : f.what;
        const std::string line =
            "library finding " + std::to_string(++number) + ": " + what + " at allocation " +
            listed_points(record.points) + ", in the program's first library call, " + f.in_call +
            ", inside the library's initialisation" + (record.message.empty() ? "" : "; it wrote: " + record.message) +
            "; library stack, innermost first: " + joined(f.frames, " < ") +
            "; proven by a reproducer holding nothing of the program: " + joined(record.proofs, "; ");
        std::printf("allocation sweep: %s\n", line.c_str());
        summary << line << "\n";
    }
    EXPECT_EQ(broken_runs.load(), 0);
    // A run draws a few allocations more or fewer than the counted one (the
    // sizes of random numbers vary), so the last few points may not be
    // reached; every other point's failure must have been delivered.
    EXPECT_GE(delivered.load(), sampled - 16) << "of " << sampled << " points";
    // A finding's run reported no vector failing, nor passing: it counts as
    // neither below.
    const long completed = delivered.load() - finding_runs.load();
    // On OpenSSL some failures reach the program as a failing vector, and
    // most are absorbed by the library (caches, error texts it can do
    // without); none or all would mean the hooks are not doing what the sweep
    // thinks. wolfSSL allocates only for the work itself and absorbs none:
    // every failure it is given must fail a vector.
    EXPECT_GT(failing_runs.load(), 0);
    if (SELFTEST_ON_WOLFSSL) {
        EXPECT_EQ(failing_runs.load(), completed);
    } else {
        EXPECT_LT(failing_runs.load(), completed);
    }
}

// A reproducer's point means the program's point only when both count the
// same allocations: the template with nothing failed counts, in RSA_new()
// alone, as many as the shim counts in the program's first library call.
TEST(AllocationSweep, ReproducerCountsTheProgramsStartUpAllocations)
{
    if (!reproducers_available()) {
        GTEST_SKIP() << "reproducers are made for OpenSSL only (its allocator hooks and RSA_new())";
    }
    const selftest_run counted = run_selftest({.env = {"SHIM_ALLOC_FAIL=0"}, .shim = true});
    expect_well_formed(counted);
    ASSERT_TRUE(counted.report.present) << describe(counted);
    EXPECT_GT(counted.report.first_call_allocations, 0) << describe(counted);
    EXPECT_EQ(reproducer_startup_allocations(), counted.report.first_call_allocations) << describe(counted);
}

}  // namespace
