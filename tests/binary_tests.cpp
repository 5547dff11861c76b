// The program as it is shipped: a hardened ELF binary, an install with its
// manual page, and a Debian package whose dependencies name the libcrypto
// runtime it was built against.

#include "process.h"
#include "selftest_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// These tests look at the built program from outside, through system tools, and never call its
// code directly. The hardening cases run readelf, nm and objdump on the built binary and search
// their text with the small helpers here, and the fixture skips them where the build turns
// hardening off. The install and package cases put the program under a scratch directory, run it
// from there and expect exactly these three lines and exit status 0.
const std::string three_passes = round_trip_ok + "\n" + round_trip_ok + "\n" + round_trip_ok + "\n";

// A failing tool is recorded with EXPECT, not ASSERT, since a function that returns a value cannot
// use ASSERT. The case therefore goes on with whatever the tool printed.
std::string tool_output(const std::vector<std::string>& argv)
{
    const process_result r = run_process(argv);
    EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << describe(r);
    return r.out;
}

// The first line of `text` that holds `needle`, or "".
std::string line_with(const std::string& text, const std::string& needle)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(needle) != std::string::npos) {
            return line;
        }
    }
    // An absent line needs no check by the caller: "" has no words, so has_word is false for it
    // and words gives an empty list.
    return "";
}

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) {
        w.push_back(word);
    }
    return w;
}

// Compares whole words between white space, so "NOW" is not found in "BIND_NOW".
bool has_word(const std::string& line, const std::string& word)
{
    const auto w = words(line);
    return std::find(w.begin(), w.end(), word) != w.end();
}

class HardenedBinary : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no case has to repeat this
        // check.
        if (!SELFTEST_HARDENED) {
            GTEST_SKIP() << "the hardening options are off in this build (sanitizers or Debug)";
        }
    }
};

TEST_F(HardenedBinary, IsPositionIndependent)
{
    // Shared libraries have type DYN too, so this alone does not prove an executable. The PIE flag
    // below tells the two apart.
    EXPECT_NE(tool_output({"/usr/bin/readelf", "-hW", SELFTEST_BINARY}).find("DYN ("), std::string::npos);
    const std::string dynamic = tool_output({"/usr/bin/readelf", "-dW", SELFTEST_BINARY});
    EXPECT_TRUE(has_word(line_with(dynamic, "(FLAGS_1)"), "PIE")) << dynamic;
}

TEST_F(HardenedBinary, BindsNowWithReadOnlyRelocations)
{
    const std::string dynamic = tool_output({"/usr/bin/readelf", "-dW", SELFTEST_BINARY});
    // Either flag asks for binding at start-up, and a linker may record one or both. The closing
    // parenthesis in "(FLAGS)" keeps that search from stopping at the FLAGS_1 line.
    EXPECT_TRUE(has_word(line_with(dynamic, "(FLAGS)"), "BIND_NOW") || has_word(line_with(dynamic, "(FLAGS_1)"), "NOW"))
        << dynamic;
    EXPECT_NE(tool_output({"/usr/bin/readelf", "-lW", SELFTEST_BINARY}).find("GNU_RELRO"), std::string::npos);
}

TEST_F(HardenedBinary, HasANonExecutableStack)
{
    // GNU_STACK offset vaddr paddr filesz memsz FLAGS align
    const std::string segments = tool_output({"/usr/bin/readelf", "-lW", SELFTEST_BINARY});
    // The segment's name is word 0 and five numbers follow, so the flags are word 6 and the
    // alignment word 7. An executable stack reads "RWE", still one word, and fails the comparison
    // rather than the count.
    const auto stack = words(line_with(segments, "GNU_STACK"));
    ASSERT_EQ(stack.size(), 8U) << segments;
    EXPECT_EQ(stack[6], "RW");
}

TEST_F(HardenedBinary, HasStackProtectorAndFortifiedCalls)
{
    const std::string imports = tool_output({"/usr/bin/nm", "-D", "--undefined-only", SELFTEST_BINARY});
    EXPECT_NE(imports.find("__stack_chk_fail"), std::string::npos) << imports;
    EXPECT_NE(imports.find("__printf_chk"), std::string::npos) << imports;
}

// Indirect branches may land only on endbr64: the program's own functions
// start with one. (The CET property note itself is not there on Debian 12,
// whose C start-up objects lack it.)
TEST_F(HardenedBinary, HasControlFlowLandingPads)
{
    // Leaving out the raw instruction bytes keeps each line short enough for the 40-character
    // window below.
    const std::string code = tool_output({"/usr/bin/objdump", "-d", "--no-show-raw-insn", SELFTEST_BINARY});
    // The colon after the bracket picks the function's own label, since a call to it shows
    // "<main>" without one. The second name is mangled because objdump is not asked to demangle.
    for (const char* function : {"<main>:", "<_Z19install_test_vectoriP6rsa_stPh>:"}) {
        const std::size_t at = code.find(function);
        ASSERT_NE(at, std::string::npos) << function;
        const std::size_t line = code.find('\n', at);
        EXPECT_NE(code.substr(line, 40).find("endbr64"), std::string::npos) << function;
    }
}

TEST(Install, PutsTheProgramAndItsManualPageUnderThePrefix)
{
    const scratch_dir prefix;
    const process_result install =
        run_process({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.path.string()});
    ASSERT_EQ(install.exit_code, 0) << describe(install);
    EXPECT_TRUE(fs::exists(prefix.path / "share/man/man1/rsa-oaep-selftest.1"));
    const process_result run = run_process({(prefix.path / "bin/rsa-oaep-selftest").string()});
    EXPECT_EQ(run.out, three_passes) << describe(run);
    EXPECT_EQ(run.exit_code, 0);
}

TEST(ManualPage, RendersWithoutWarnings)
{
    // -z drops the rendered page and -ww turns on all warnings. groff can warn and still exit with
    // 0, so standard error has to be empty as well.
    const process_result r =
        run_process({"/usr/bin/groff", "-man", "-ww", "-z", std::string(SOURCE_DIR) + "/doc/rsa-oaep-selftest.1"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, "");
}

// The Debian package owning the libcrypto the program was linked against.
std::string libcrypto_package()
{
    // The path is resolved first because a development symlink and the library file it leads to
    // can belong to different packages.
    const std::string owner = tool_output({"/usr/bin/dpkg", "-S", fs::canonical(LIBCRYPTO_LIBRARY).string()});
    // From "libssl3:amd64: /usr/lib/..." this keeps "libssl3". The comma ends the first name where
    // several packages own the file.
    return owner.substr(0, owner.find_first_of(":,"));
}

TEST(Package, DependsOnTheLibcryptoRuntimeAndRunsFromAScratchRoot)
{
    const scratch_dir dir;
    const process_result cpack = run_process({CPACK_COMMAND, "-G", "DEB", "--config",
                                              std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B", dir.path.string()});
    ASSERT_EQ(cpack.exit_code, 0) << describe(cpack);
    fs::path deb;
    // The package is found by its extension, so the test does not depend on the version or
    // architecture in its name.
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        if (entry.path().extension() == ".deb") {
            deb = entry.path();
        }
    }
    ASSERT_FALSE(deb.empty()) << cpack.out;

    const std::string depends = tool_output({"/usr/bin/dpkg-deb", "-f", deb.string(), "Depends"});
    const std::string runtime = libcrypto_package();
    // "libc6 (>= 2.34), libssl3 (>= 3.0.0)": a package name begins each entry.
    bool named = false;
    std::istringstream entries(depends);
    for (std::string entry; std::getline(entries, entry, ',');) {
        const auto w = words(entry);
        // Splitting into words drops the space left after each comma, so " libssl3 (>= 3.0.0)"
        // gives "libssl3" first. An entry without words is passed over before w[0] is read.
        named = named || (!w.empty() && w[0] == runtime);
    }
    EXPECT_TRUE(named) << "Depends: " << depends << "expected: " << runtime;

    // Unpacking with -x only extracts the files: nothing is installed on the system and no
    // maintainer script runs.
    const fs::path root = dir.path / "root";
    ASSERT_EQ(run_process({"/usr/bin/dpkg-deb", "-x", deb.string(), root.string()}).exit_code, 0);
    EXPECT_TRUE(fs::exists(root / "usr/share/man/man1/rsa-oaep-selftest.1"));
    const process_result run = run_process({(root / "usr/bin/rsa-oaep-selftest").string()});
    EXPECT_EQ(run.out, three_passes) << describe(run);
    EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
