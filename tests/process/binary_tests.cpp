// The program under test as it is shipped: a hardened ELF binary. (Its
// install from the build tree is in install_tests.cpp; the Debian package is
// built, checked and tested as installed by CI: see debian/.)

#include "process.h"
#include "selftest_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string_view>

namespace {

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
    return "";
}

bool has_word(const std::string& line, const std::string& word)
{
    const auto w = words(line);
    return std::find(w.begin(), w.end(), word) != w.end();
}

class HardenedBinary : public testing::Test {
protected:
    void SetUp() override
    {
        if (!SELFTEST_HARDENED) {
            GTEST_SKIP() << "the hardening options are off in this build (sanitizers or Debug)";
        }
    }
};

TEST_F(HardenedBinary, IsPositionIndependent)
{
    EXPECT_NE(tool_output({READELF, "-hW", SELFTEST_BINARY}).find("DYN ("), std::string::npos);
    const std::string dynamic = tool_output({READELF, "-dW", SELFTEST_BINARY});
    EXPECT_TRUE(has_word(line_with(dynamic, "(FLAGS_1)"), "PIE")) << dynamic;
}

TEST_F(HardenedBinary, BindsNowWithReadOnlyRelocations)
{
    const std::string dynamic = tool_output({READELF, "-dW", SELFTEST_BINARY});
    EXPECT_TRUE(has_word(line_with(dynamic, "(FLAGS)"), "BIND_NOW") || has_word(line_with(dynamic, "(FLAGS_1)"), "NOW"))
        << dynamic;
    EXPECT_NE(tool_output({READELF, "-lW", SELFTEST_BINARY}).find("GNU_RELRO"), std::string::npos);
}

TEST_F(HardenedBinary, HasANonExecutableStack)
{
    // GNU_STACK offset vaddr paddr filesz memsz FLAGS align
    const std::string segments = tool_output({READELF, "-lW", SELFTEST_BINARY});
    const auto stack = words(line_with(segments, "GNU_STACK"));
    ASSERT_EQ(stack.size(), 8U) << segments;
    EXPECT_EQ(stack[6], "RW");
}

TEST_F(HardenedBinary, HasStackProtectorAndFortifiedCalls)
{
    const std::string imports = tool_output({NM, "-D", "--undefined-only", SELFTEST_BINARY});
    EXPECT_NE(imports.find("__stack_chk_fail"), std::string::npos) << imports;
    // glibc fortifies printf with __builtin_va_arg_pack, which clang lacks:
    // its printf stays plain (the program has no other call to fortify).
    if (SELFTEST_FORTIFIES_PRINTF) {
        EXPECT_NE(imports.find("__printf_chk"), std::string::npos) << imports;
    } else {
        EXPECT_EQ(imports.find("__printf_chk"), std::string::npos) << imports;
    }
}

// objdump's label for an address in its disassembly ("1120:").
std::string address_label(unsigned long address)
{
    std::ostringstream label;
    label << std::hex << address << ":";
    return label.str();
}

// Whether `line` of objdump's disassembly is the instruction with `label`
// ("    1120:\tendbr64").
bool is_instruction_at(const std::string& line, const std::string& label)
{
    const auto w = words(line);
    return w.size() >= 2 && w[0] == label;
}

// The instruction at `address` in objdump's disassembly, or "".
std::string instruction_at(const std::string& code, unsigned long address)
{
    const std::string label = address_label(address);
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);) {
        if (is_instruction_at(line, label)) {
            return line;
        }
    }
    return "";
}

// main's address, read off the start-up code (whose first address load into
// %rdi is main's, handed to __libc_start_main), so that a stripped binary, as
// the Debian package installs it, can be checked too.
unsigned long main_address(const std::string& code)
{
    const std::string header = tool_output({READELF, "-hW", SELFTEST_BINARY});
    const auto entry = words(line_with(header, "Entry point address:"));
    EXPECT_EQ(entry.size(), 4U) << header;
    if (entry.size() != 4U) {
        return 0;
    }
    const std::string start = address_label(std::stoul(entry[3], nullptr, 16));
    std::istringstream lines(code);
    bool in_start = false;
    for (std::string line; std::getline(lines, line);) {
        in_start = in_start || is_instruction_at(line, start);
        const std::size_t comment = line.find("# ");
        if (in_start && line.find("lea") != std::string::npos && line.find(",%rdi") != std::string::npos &&
            comment != std::string::npos) {
            return std::stoul(line.substr(comment + 2), nullptr, 16);
        }
    }
    ADD_FAILURE() << "no load of main's address in the start-up code";
    return 0;
}

// The first instruction of the function whose name begins with `name`, or
// "" when the binary has no such symbol. objdump labels a function with a
// line of its own, "0000000000001120 <main>:".
std::string first_instruction(const std::string& code, const std::string& name)
{
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" <" + name) != std::string::npos && line.ends_with(">:")) {
            std::getline(lines, line);
            return line;
        }
    }
    return "";
}

// What an indirect branch must land on, for the processors that have it:
// endbr64/endbr32 (CET), or on arm64 a BTI landing pad, which paciasp (PAC's
// signing of the return address) also is.
std::vector<std::string> landing_pads()
{
    struct processor_pads {
        std::string_view processor;
        std::vector<std::string> pads;
    };
    static const std::array<processor_pads, 4> table = {
        {{"x86_64", {"endbr64"}}, {"i686", {"endbr32"}}, {"i386", {"endbr32"}}, {"aarch64", {"paciasp", "bti"}}}};
    const auto* row = std::find_if(table.begin(), table.end(),
                                   [](const processor_pads& p) { return p.processor == SELFTEST_PROCESSOR; });
    return row == table.end() ? std::vector<std::string>{} : row->pads;
}

bool is_landing_pad(const std::string& instruction)
{
    const auto pads = landing_pads();
    return std::any_of(pads.begin(), pads.end(),
                       [&](const std::string& pad) { return instruction.find(pad) != std::string::npos; });
}

// Indirect branches may land only on landing pads: the program's own
// functions start with one. (The property note itself is not there on
// Debian 12, whose C start-up objects lack it.)
TEST_F(HardenedBinary, HasControlFlowLandingPads)
{
    if (landing_pads().empty()) {
        GTEST_SKIP() << SELFTEST_PROCESSOR << " has no landing-pad instructions";
    }
    const std::string code = tool_output({OBJDUMP, "-d", "--no-show-raw-insn", SELFTEST_BINARY});
    std::string main_entry = first_instruction(code, "main>");
    const bool has_symbols = !main_entry.empty();
    if (!has_symbols) {
        // Stripped, as the Debian package installs it: found through the
        // start-up code, which this reads on amd64 only.
        if (std::string_view(SELFTEST_PROCESSOR) != "x86_64") {
            GTEST_SKIP() << "a stripped binary is checked on amd64 only";
        }
        main_entry = instruction_at(code, main_address(code));
    }
    EXPECT_TRUE(is_landing_pad(main_entry)) << "main: " << main_entry;
    // The installer is a function of its own; a stripped binary has lost its name.
    const std::string installer = first_instruction(code, "_Z19install_test_vector");
    if (has_symbols) {
        EXPECT_TRUE(is_landing_pad(installer)) << "install_test_vector: " << installer;
    }
}

}  // namespace
