// Reproducers of the allocation sweep's library findings: a standalone C
// program holding nothing of this one (support/startup_reproducer.c with
// the failing allocation's number filled in), built and run alone, and a
// report for an upstream bug report.
#pragma once

#include "selftest_run.h"

#include <filesystem>
#include <string>

// Whether this build can make reproducers: OpenSSL only (BoringSSL has no
// allocator hooks; wolfSSL's are reached through another header set).
bool reproducers_available();

struct reproduction {
    bool reproduced = false;
    std::string shown;  // what the reproducer did, in a few words
    std::filesystem::path directory;
};

// For a library finding of the library's start-up at allocation `point`
// (`message`: the first line the run wrote on standard error), in `dir`:
// writes reproducer.c, builds it with this build's C compiler against the
// program's libcrypto, runs it alone, and writes report.txt. It reproduces
// the finding when it ends the same way (the same signal and the same
// first line on standard error, or a hang) and, for a hang, in the same
// library frames.
reproduction reproduce_startup_finding(long point, const library_finding& finding, const std::string& message,
                                       const std::filesystem::path& dir);

// The template itself with nothing failed, built by CMake: the allocations
// that RSA_new() makes alone, as it counts them, or -1.
long reproducer_startup_allocations();
