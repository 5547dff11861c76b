// Every allocation libcrypto makes in one run is failed in turn, one process
// per point: each run must still end properly with three lines and a status
// that matches them, and free every key object it made.
//
// The program cannot keep its library from aborting or deadlocking inside
// its own code when an allocation there fails. Such a run is a library
// finding, told by the stack the shim writes (the first frame outside the
// shim and the C runtime is the library's): it is printed, with its points,
// runs with the same stack once, and it passes once the lines of the
// vectors the program finished before are right. A run that breaks in the
// program's code, or anywhere else, fails the sweep as any broken run does.

#include "selftest_run.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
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
    std::string message;  // the first line the library wrote on standard error
};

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
    // only, a stated sample.
    const long runs = SELFTEST_SWEEP_RUNS > 0 ? SELFTEST_SWEEP_RUNS : emulated() ? 400 : 0;
    const long step = runs > 0 ? std::max(1L, points / runs) : 1;
    // A run takes 10 to 20 ms natively: one still going after a few seconds
    // hangs. Under emulation runs are far slower, and the limit longer.
    const int hang_seconds = emulated() ? 60 : 5;
    const long sampled = (points - 1) / step + 1;  // points 1, 1 + step, ... up to points

    const auto start = std::chrono::steady_clock::now();
    std::atomic<long> next{1};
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
            for (long point = next.fetch_add(step); point <= points; point = next.fetch_add(step)) {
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
                // The library ended the run in its own code: a finding,
                // once what the program had finished is checked.
                const std::optional<library_finding> finding = fault.empty() ? std::nullopt : library_finding_in(run);
                if (finding) {
                    fault = run.report.alloc_failed == 1 ? finished_part_fault(run)
                                                         : "the allocation had not been failed yet";
                    if (fault.empty()) {
                        ++finding_runs;
                        const std::lock_guard lock(results_lock);
                        auto& record = findings[finding->what + " " + joined(finding->frames, " < ")];
                        record.finding = *finding;
                        record.points.push_back(point);
                        record.message = run.process.err.substr(0, run.process.err.find('\n'));
                        continue;
                    }
                    std::string why = finding->what == "hang" ? "the library hung" : "the library ended the run with ";
                    if (finding->what != "hang") {
                        why += finding->what;
                    }
                    fault = why.append(", and before that: ").append(fault);
                }
                if (!fault.empty() && !finding && run.report.signal != 0) {
                    fault += ": " + how_run_ended(run);
                }
                if (!fault.empty()) {
                    const std::lock_guard lock(results_lock);
                    if (broken_runs++ < 5) {
                        ADD_FAILURE() << "allocation " << point << " of " << points << ": " << fault << "\n"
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
    if (step > 1) {
        std::printf("allocation sweep: a sample, every %ld-th of %ld allocations; %ld runs timed "
                    "out and were made again\n",
                    step, points, emulator_retries.load());
    }
    std::printf("allocation sweep: %ld points covered in %.1f s with %u workers; %ld failures delivered; %ld runs "
                "reported a failure; %zu library findings in %ld runs\n",
                sampled, seconds, workers, delivered.load(), failing_runs.load(), findings.size(), finding_runs.load());
    int number = 0;
    for (const auto& [key, record] : findings) {
        const library_finding& f = record.finding;
        const std::string what = f.what == "hang" ? "hang (no exit in " + std::to_string(hang_seconds) + " s)" : f.what;
        const std::string during =
            f.in_call == "none" ? "outside the program's library calls" : "in the program's " + f.in_call + " call";
        std::printf(
            "allocation sweep: library finding %d: %s at allocation %s, %s%s%s; library stack, innermost first: %s\n",
            ++number, what.c_str(), listed_points(record.points).c_str(), during.c_str(),
            record.message.empty() ? "" : "; it wrote: ", record.message.c_str(), joined(f.frames, " < ").c_str());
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

}  // namespace
