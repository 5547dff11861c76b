// The build tree's install: the program and its manual page under a prefix,
// the installed program passing, and the manual page as groff reads it.

#include "process.h"
#include "selftest_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(Install, PutsTheProgramAndItsManualPageUnderThePrefix)
{
    const scratch_dir prefix;
    const process_result install =
        run_process({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.path.string()});
    ASSERT_EQ(install.exit_code, 0) << describe(install);
    EXPECT_TRUE(fs::exists(prefix.path / "share/man/man1/rsa-oaep-selftest.1"));
    const process_result run =
        run_process(program_command((prefix.path / "bin/rsa-oaep-selftest").string()), suite_environment({}));
    EXPECT_EQ(run.out, all_passed_output) << describe(run);
    EXPECT_EQ(run.exit_code, 0);
}

TEST(ManualPage, RendersWithoutWarnings)
{
    const process_result r =
        run_process({"/usr/bin/groff", "-man", "-ww", "-z", std::string(SOURCE_DIR) + "/man/rsa-oaep-selftest.1"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "");
}

}  // namespace
