/*
 * Launches the program under test, optionally with a preloaded shim, under valgrind, through an
 * emulator or as a copy with one bit changed, and judges what came back. run_selftest puts the
 * command and environment together around a scratch directory, hands them to run_process, and
 * reads the shim's report and the valgrind log before that directory is removed. The judging
 * functions work from the resulting record: some check the lines, exit status and key counts of a
 * completed run, others use the reported stack to tell whose code a crash or hang was in.
 */
#include "selftest_run.h"
#include "builtin_vectors.h"
#include "report_fields.h"

#include <gtest/gtest.h>

#if !SELFTEST_ON_BORINGSSL && !SELFTEST_ON_WOLFSSL
#include <openssl/conf.h>
#include <openssl/crypto.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace {

// The shim's one line of NAME=number fields.
shim_report parse_report(const std::string& text)
{
    shim_report r;
    // Converts the number after the first "name=" in the text. When the name is missing or no
    // number follows, it returns false and `value` keeps the 0 it started with.
    const auto field = [&text](const std::string& name, auto& value) {
        const std::size_t at = text.find(name + "=");
        if (at == std::string::npos) {
            return false;
        }
        const char* first = text.data() + at + name.size() + 1;
        return std::from_chars(first, text.data() + text.size(), value).ec == std::errc{};
    };
    std::array<long, shim_field::count> value{};
    r.present = true;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The handlers' fields may be missing; the exit counts may not.
        const bool found = field(shim_field_names.at(i), value.at(i));
        // Fields with an index below shim_field::signal are required, so the order of that
        // enumeration matters here. An empty text, which is what read_file gives for a report that
        // was not written, leaves `present` false.
        r.present = r.present && (found || i >= shim_field::signal);
    }
    r.hooks = static_cast<int>(value[shim_field::hooks]);
    r.allocations = value[shim_field::allocations];
    r.alloc_failed = static_cast<int>(value[shim_field::alloc_failed]);
    r.keys_created = static_cast<int>(value[shim_field::keys_created]);
    r.keys_freed = static_cast<int>(value[shim_field::keys_freed]);
    r.keys_live = static_cast<int>(value[shim_field::keys_live]);
    r.encryptions = static_cast<int>(value[shim_field::encryptions]);
    r.decryptions = static_cast<int>(value[shim_field::decryptions]);
    r.seeds_drawn = static_cast<int>(value[shim_field::seeds_drawn]);
    r.signal = static_cast<int>(value[shim_field::signal]);
    r.key_calls = static_cast<int>(value[shim_field::key_calls]);
    r.stale_keys = static_cast<int>(value[shim_field::stale_keys]);
    r.calls_done = static_cast<int>(value[shim_field::calls_done]);
    r.first_call_allocations = value[shim_field::first_call_allocations];
    r.fail_call = static_cast<int>(value[shim_field::fail_call]);
    r.fail_call_allocation = value[shim_field::fail_call_allocation];
    if (const std::size_t at = text.find("in_call="); at != std::string::npos) {
        const std::size_t first = at + std::string_view("in_call=").size();
        r.in_call = text.substr(first, text.find_first_of(" \n", first) - first);
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto w = words(line);
        // A frame line has exactly four words, and others are passed over. A function given as "-"
        // is stored as an empty string, which library_finding_in tests for.
        if (w.size() == 4 && w[0] == "frame") {
            r.stack.push_back({w[1], w[2], w[3] == "-" ? "" : w[3]});
        }
    }
    return r;
}

}  // namespace

std::string signal_name(int signal)
{
    switch (signal) {
    case SIGABRT:
        return "SIGABRT";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal " + std::to_string(signal);
    }
}

// Flips the lowest bit of one byte of a vector's stored ciphertext in a copy of SELFTEST_BINARY.
// The ciphertext has to occur exactly once: with a second occurrence, the change could land on
// bytes that the program does not use for this vector.
void write_altered_copy(const alteration& a, const std::filesystem::path& copy)
{
    const std::string original = read_file(SELFTEST_BINARY);
    const auto stored = test_vectors.at(static_cast<std::size_t>(a.vector)).stored_ciphertext;
    const std::string needle(stored.begin(), stored.end());
    const std::size_t at = original.find(needle);
    // The second search starts one byte after the first match, so an overlapping repeat is found
    // as well.
    if (at == std::string::npos || original.find(needle, at + 1) != std::string::npos || a.byte < 0 ||
        static_cast<std::size_t>(a.byte) >= needle.size()) {
        throw std::runtime_error("vector " + std::to_string(a.vector) +
                                 "'s stored ciphertext is not in the program exactly once");
    }
    std::string altered = original;
    // XOR with 0x01 is sure to change the byte: 0x41 becomes 0x40, and 0x40 becomes 0x41.
    altered[at + static_cast<std::size_t>(a.byte)] ^= 0x01;
    {
        // The inner block ends the stream's life, which flushes and closes the file before it is
        // read back below.
        std::ofstream out(copy, std::ios::binary);
        out << altered;
    }
    // A newly written file has no execute permission, and run_process has to start this one.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    // Reading the copy back is what reveals a failed or short write. Comparing up to the shorter
    // length keeps the index inside both strings; the sizes are compared afterwards.
    const std::string written = read_file(copy);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::min(written.size(), original.size()); ++i) {
        differing += written[i] != original[i] ? 1 : 0;
    }
    if (written.size() != original.size() || differing != 1) {
        throw std::runtime_error("the altered copy does not differ from the program in exactly one byte");
    }
}

// The emulator's words come first, then its -E options, then the program, because what follows the
// program belongs to the guest. Pass `guest_env` only when emulated() is true: without an emulator
// "-E" would become argv[0].
std::vector<std::string> program_command(const std::string& program, const std::vector<std::string>& guest_env)
{
    // SELFTEST_EMULATOR: the emulator's command line, '|' between words.
    std::vector<std::string> argv = split_at(SELFTEST_EMULATOR, '|');
    // qemu-user's -E sets a variable in its guest's environment only: a
    // dynamically linked qemu (bookworm's) is started by the host's loader,
    // which would read an LD_PRELOAD of the environment as well.
    for (const auto& variable : guest_env) {
        argv.insert(argv.end(), {"-E", variable});
    }
    argv.push_back(program);
    return argv;
}

bool emulated()
{
    return std::string_view(SELFTEST_EMULATOR).length() > 0;
}

// The first reason that holds is given. The last one is reached by elimination, without looking at
// VALGRIND_PROGRAM.
std::string no_valgrind_reason()
{
    if (emulated()) {
        return "valgrind cannot run under qemu-user emulation";
    }
    if (SELFTEST_SANITIZED) {
        return "under the sanitizers valgrind would measure their runtime";
    }
    if (!SELFTEST_VALGRIND_WANTED) {
        return "this build leaves the valgrind cases to another (SELFTEST_VALGRIND=OFF)";
    }
    return "valgrind is not installed";
}

bool valgrind_available()
{
    return std::string(VALGRIND_PROGRAM).length() > 0;
}

namespace {

// The loader splits LD_PRELOAD at spaces and colons (ld.so(8)): a shim
// whose path holds either (a checkout path with a space) is preloaded
// through a link in the run's scratch directory; where that path holds one
// too (a TMPDIR with a space), by the link's file name alone, which the
// loader looks up in LD_LIBRARY_PATH, split at colons only, naming a
// directory that holds nothing but the link.
std::vector<std::string> preload_variables(const std::filesystem::path& scratch)
{
    const std::string shim = SHIM_LIBRARY;
    if (shim.find_first_of(" :") == std::string::npos) {
        return {"LD_PRELOAD=" + shim};
    }
    const auto dir = scratch / "preload";
    const auto link = dir / "libshim.so";
    if (dir.string().find(':') != std::string::npos) {
        throw std::runtime_error("the temporary directory " + scratch.parent_path().string() +
                                 " holds a colon, which neither LD_PRELOAD nor LD_LIBRARY_PATH can carry: "
                                 "set TMPDIR to a directory whose path has none");
    }
    std::filesystem::create_directory(dir);
    // Throws when the link already exists, so a scratch directory serves for one call.
    std::filesystem::create_symlink(shim, link);
    // For the scratch path "/tmp/s" the link's full path is preloaded. For "/tmp/a b" the result
    // is LD_PRELOAD=libshim.so with LD_LIBRARY_PATH=/tmp/a b/preload.
    if (link.string().find(' ') == std::string::npos) {
        return {"LD_PRELOAD=" + link.string()};
    }
    std::string library_path = "LD_LIBRARY_PATH=" + dir.string();
    // The new entry replaces the inherited variable, so the old search path is carried over behind
    // the link's directory. An empty one is left out, since the loader takes an empty element for
    // the current directory.
    if (const char* inherited = std::getenv("LD_LIBRARY_PATH"); inherited != nullptr && *inherited != '\0') {
        library_path += std::string(":") + inherited;
    }
    return {"LD_PRELOAD=" + link.filename().string(), library_path};
}

}  // namespace

// Under emulation the variables travel in the command as -E options and `env` stays as it is;
// otherwise they are appended to `env`. The caller therefore has to make this call before it hands
// `env` to run_process.
std::vector<std::string> preloaded_command(const std::string& program, const std::filesystem::path& scratch,
                                           std::vector<std::string>& env)
{
    const auto preload = preload_variables(scratch);
    if (emulated()) {
        return program_command(program, preload);
    }
    env.insert(env.end(), preload.begin(), preload.end());
    return program_command(program);
}

namespace {

// A bare NAME matches too, since substr with npos takes the whole entry; a request to remove a
// variable thus counts as setting it.
bool is_set_in(const std::vector<std::string>& env, const std::string& name)
{
    return std::ranges::any_of(env, [&name](const std::string& e) { return e.substr(0, e.find('=')) == name; });
}

// What the library, the shim and valgrind take from the environment.
bool shapes_a_run(const std::string& name)
{
    return name.starts_with("OPENSSL_") || name.starts_with("SHIM_") || name == "VALGRIND_OPTS" || name == "LD_PRELOAD";
}

// The value `env` on top of the test's environment gives `name`, if any.
std::optional<std::string> value_in(const std::vector<std::string>& env, const std::string& name)
{
    // The last entry for the name counts.
    const auto set = std::find_if(env.rbegin(), env.rend(),
                                  [&name](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (set != env.rend()) {
        // A bare name gives no value even when the test's own environment has one, because
        // run_process would remove it from the child. From "A=b=c" the value is "b=c".
        return set->find('=') == std::string::npos ? std::nullopt : std::optional(set->substr(name.size() + 1));
    }
    const char* inherited = std::getenv(name.c_str());
    return inherited == nullptr ? std::nullopt : std::optional<std::string>(inherited);
}

}  // namespace

std::string suite_configuration()
{
    return SUITE_OPENSSL_CONF;
}

// Shields a run from inherited variables that would shape it, by adding their bare names, which
// run_process takes as removals. A name that the caller's `env` mentions, even just to remove it,
// is left as the caller has it.
std::vector<std::string> suite_environment(const std::vector<std::string>& env)
{
    std::vector<std::string> result = env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (shapes_a_run(name) && !is_set_in(env, name)) {
            result.push_back(name);
        }
    }
    // The loop may already have added a bare OPENSSL_CONF. The assignment still takes effect:
    // merged_environment drops the inherited value and copies entries with '=', and value_in
    // searches from the back.
    if (!is_set_in(env, "OPENSSL_CONF")) {
        result.push_back("OPENSSL_CONF=" + suite_configuration());
    }
    return result;
}

std::string configuration_read(const std::vector<std::string>& env)
{
    if (const auto named = value_in(env, "OPENSSL_CONF")) {
        return *named;
    }
#if SELFTEST_ON_BORINGSSL || SELFTEST_ON_WOLFSSL
    return "";  // neither reads a configuration file
#else
    // The library hands over an allocated string, or null on failure, so the pointer owns it. The
    // lambda is needed because OPENSSL_free is a macro and cannot be passed as a deleter.
    const std::unique_ptr<char, void (*)(char*)> file(CONF_get1_default_config_file(),
                                                      [](char* f) { OPENSSL_free(f); });
    return file ? std::string(file.get()) : std::string();
#endif
}

std::vector<std::string> library_variables(const std::vector<std::string>& env)
{
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
        names.emplace_back(std::string(*e).substr(0, std::string(*e).find('=')));
    }
    std::transform(env.begin(), env.end(), std::back_inserter(names),
                   [](const std::string& e) { return e.substr(0, e.find('=')); });
    // unique removes neighbouring duplicates only, so the names have to be sorted first. A name
    // found both in the test's environment and in `env` is then listed once.
    std::ranges::sort(names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<std::string> result;
    for (const auto& name : names) {
        if (name.starts_with("OPENSSL_")) {
            // value_in decides what the child would see: an entry of `env` wins over the inherited
            // value, and a removed name drops out.
            if (const auto value = value_in(env, name)) {
                result.push_back(name + "=" + *value);
            }
        }
    }
    return result;
}

std::string preload_for_a_shell()
{
    std::string quoted = "'";
    for (const char c : std::string_view(SHIM_LIBRARY)) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return "LD_PRELOAD=" + quoted + "'";
}

// The command is built from the outside in: valgrind with its options, the emulator if there is
// one, the program, then the program's arguments.
selftest_run run_selftest(const run_options& options)
{
    // Holds the report, the valgrind log, the altered copy and the output file, and is removed on
    // return. What the caller needs is copied into `run` before that.
    const scratch_dir dir;
    const auto report = dir.path / "report";
    const auto vg_log = dir.path / "valgrind.log";

    std::vector<std::string> argv;
    // The log file keeps valgrind's messages off standard error, which what_is_malformed requires
    // to be empty. Exit code 99 cannot be mistaken for the program's own 0 or 1.
    if (options.valgrind) {
        // Stacks deep enough for the suppressions to see the library entry
        // point under which its state was made.
        argv = {
            VALGRIND_PROGRAM,      "--leak-check=full", "--show-leak-kinds=all",        "--errors-for-leak-kinds=all",
            "--error-exitcode=99", "--num-callers=50",  "--log-file=" + vg_log.string()};
        if (std::string_view(VALGRIND_SUPPRESSIONS).length() > 0) {
            argv.emplace_back("--suppressions=" VALGRIND_SUPPRESSIONS);
        }
        std::transform(options.suppressions.begin(), options.suppressions.end(), std::back_inserter(argv),
                       [](const std::string& file) { return "--suppressions=" + file; });
    }
    std::string program = options.program.empty() ? SELFTEST_BINARY : options.program;
    // An alteration takes precedence over options.program: the copy is made from SELFTEST_BINARY
    // in either case.
    if (options.alter) {
        const auto copy = dir.path / "rsa-oaep-selftest";
        write_altered_copy(*options.alter, copy);
        program = copy.string();
    }

    std::vector<std::string> env = options.suite_configuration ? suite_environment(options.env) : options.env;
    if (options.shim) {
        env.push_back("SHIM_REPORT=" + report.string());
        if (SELFTEST_SANITIZED) {
            // The preloaded shim comes before the sanitizer runtime; that is fine here.
            env.emplace_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                             (options.library_may_leak ? ":detect_leaks=0" : ""));
        }
    }
    const auto command = options.shim ? preloaded_command(program, dir.path, env) : program_command(program);
    argv.insert(argv.end(), command.begin(), command.end());
    argv.insert(argv.end(), options.args.begin(), options.args.end());

    selftest_run run;
    const std::optional<std::filesystem::path> out_file =
        options.stdout_to_file ? std::optional(dir.path / "stdout") : std::nullopt;
    // With the shim, a hung run is asked where it is before it is killed.
    const on_timeout at_timeout =
        options.shim ? on_timeout{hang_report_signal, std::chrono::seconds(options.report_seconds)} : on_timeout{};
    // With the shim a hung run can last timeout_seconds plus report_seconds before SIGKILL;
    // without it the kill comes at timeout_seconds.
    run.process = run_process(argv, env, std::chrono::seconds(options.timeout_seconds), out_file, at_timeout);
    std::istringstream out(run.process.out);
    for (std::string line; std::getline(out, line);) {
        run.lines.push_back(line);
    }
    // getline yields the same lines whether or not the last one ends in a newline, so this is
    // recorded separately.
    run.output_ends_with_newline = !run.process.out.empty() && run.process.out.back() == '\n';
    if (options.shim) {
        run.report = parse_report(read_file(report));
    }
    if (options.valgrind) {
        run.valgrind_log = read_file(vg_log);
    }
    return run;
}

std::string describe(const selftest_run& run)
{
    std::string s = describe(run.process);
    if (run.report.present) {
        s += "--- shim: keys " + std::to_string(run.report.keys_created) + " created, " +
             std::to_string(run.report.keys_freed) + " freed; " + std::to_string(run.report.encryptions) +
             " encryptions, " + std::to_string(run.report.decryptions) + " decryptions\n";
    }
    // Not tied to `present`, which concerns the exit counts: a report that has a signal but lacks
    // those is still described.
    if (run.report.signal != 0) {
        s += "--- shim: " +
             (run.report.signal == hang_report_signal ? std::string("stopped as hung")
                                                      : "caught " + signal_name(run.report.signal)) +
             " in the program's call " + run.report.in_call + "; stack, innermost first:\n";
        for (const auto& f : run.report.stack) {
            s += "    " + f.kind + " " + f.place + " " + f.function + "\n";
        }
    }
    if (!run.valgrind_log.empty()) {
        s += "--- valgrind:\n" + run.valgrind_log.substr(0, 8000);
    }
    return s;
}

bool all_lines_pass(const selftest_run& run)
{
    bool passed = run.lines.size() == 3;
    for (std::size_t i = 0; passed && i < 3; ++i) {
        passed = run.lines[i] == round_trip_ok || run.lines[i] == vector_passed(static_cast<int>(i));
    }
    return passed;
}

namespace {

// The first line of the output that is none of the program's four
// messages, named; "" when there is none.
std::string stray_line(const selftest_run& run)
{
    for (std::size_t i = 0; i < run.lines.size(); ++i) {
        const std::string& line = run.lines[i];
        // Both failure messages are accepted on any line, but a pass message must carry its line's
        // index.
        if (line != round_trip_ok && line != vector_passed(static_cast<int>(i)) && line != encryption_failed &&
            line != decryption_failed) {
            return "line " + std::to_string(i) + " is none of the four messages";
        }
    }
    return "";
}

}  // namespace

// Returns the first complaint, or "" for a well-formed run. Well formed does not mean passed:
// three lines with a failure message among them and exit status 1 are in order.
std::string what_is_malformed(const selftest_run& run)
{
    const auto& p = run.process;
    if (p.timed_out || p.signal != 0 || (p.exit_code != 0 && p.exit_code != 1)) {
        return "the run did not end with exit status 0 or 1";
    }
    if (!p.err.empty()) {
        return "standard error is not empty";
    }
    if (run.lines.size() != 3 || !run.output_ends_with_newline) {
        return "standard output is not three whole lines";
    }
    if (std::string stray = stray_line(run); !stray.empty()) {
        return stray;
    }
    // Two passes and one decryption_failed require status 1; a 0 there, or a 1 after three passes,
    // is reported.
    if (p.exit_code != (all_lines_pass(run) ? 0 : 1)) {
        return "the exit status does not match the lines";
    }
    // Without a usable report there are no counts to compare, so this check applies to runs with
    // the shim.
    if (run.report.present && (run.report.keys_live != 0 || run.report.keys_created != run.report.keys_freed)) {
        return "a key object was not freed";
    }
    return "";
}

void expect_well_formed(const selftest_run& run)
{
    EXPECT_EQ(what_is_malformed(run), "") << describe(run);
}

namespace {

// The number in the valgrind log after `label`, or -1.
long logged_bytes(const std::string& log, const std::string& label)
{
    const std::size_t at = log.find(label);
    if (at == std::string::npos) {
        return -1;
    }
    std::string digits;  // valgrind groups digits with commas
    for (std::size_t i = at + label.size(); i < log.size() && (std::isdigit(log[i]) != 0 || log[i] == ','); ++i) {
        if (log[i] != ',') {
            digits += log[i];
        }
    }
    // from_chars leaves the value alone when there are no digits, so a label without a number
    // gives -1, as a missing label does.
    long value = -1;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

}  // namespace

valgrind_totals valgrind_totals_of(const std::string& log)
{
    valgrind_totals t;
    t.in_use_bytes = logged_bytes(log, "in use at exit: ");
    const std::size_t at = log.find("in use at exit: ");
    // Searching from the in-use label ties the block count to that line: "in use at exit: 1,234
    // bytes in 3 blocks" gives 1234 and 3, whatever comes earlier in the log.
    t.in_use_blocks = at == std::string::npos ? -1 : logged_bytes(log.substr(at), " bytes in ");
    // A log without this label counts as nothing suppressed, whereas the other totals keep -1 for
    // "not found".
    t.suppressed_bytes = std::max(0L, logged_bytes(log, "suppressed: "));
    t.errors = logged_bytes(log, "ERROR SUMMARY: ");
    return t;
}

void expect_valgrind_clean(const selftest_run& run)
{
    const long in_use = logged_bytes(run.valgrind_log, "in use at exit: ");
    // Suppressed is the library's own state (fixtures/boringssl.supp,
    // fixtures/openssl-4.supp); 0 on OpenSSL 1.1.1 to 3.x and wolfSSL.
    const long suppressed = std::max(0L, logged_bytes(run.valgrind_log, "suppressed: "));
    // 5,000 bytes in use with 5,000 suppressed pass. An empty log fails, since the missing number
    // is -1 and -1 - 0 is not 0.
    EXPECT_EQ(in_use - suppressed, 0) << describe(run);
    EXPECT_NE(run.valgrind_log.find("ERROR SUMMARY: 0 errors"), std::string::npos) << describe(run);
}

namespace {

// The first frame outside the shim and the C runtime, which decides whose
// code it was. (A frame in no object is a signal trampoline, or a jump to
// nowhere, which its caller's frame answers for.)
std::vector<stack_frame>::const_iterator deciding_frame(const shim_report& r)
{
    // For the kinds shim, runtime, library, program, from the innermost outward, this stops at the
    // library frame. It returns end() when no frame qualifies, which callers must test before
    // using the result.
    return std::find_if_not(r.stack.begin(), r.stack.end(), [](const stack_frame& f) {
        return f.kind == "shim" || f.kind == "runtime" || f.kind == "none";
    });
}

}  // namespace

// Goes by the shim's report alone and gives "" when that has no signal or no stack. Unlike
// library_finding_in, it does not compare the signal with the one that ended the process.
std::string how_run_ended(const selftest_run& run)
{
    const auto& r = run.report;
    if (r.signal == 0 || r.stack.empty()) {
        return "";
    }
    const std::string how =
        r.signal == hang_report_signal ? "it hung in " : "it ended by " + signal_name(r.signal) + " in ";
    const auto decider = deciding_frame(r);
    if (decider == r.stack.end()) {
        return how + "the C runtime's code, with no caller found";
    }
    const std::string whose = decider->kind == "program"   ? "the program's"
                              : decider->kind == "library" ? "the library's"
                                                           : "another object's";
    return how + whose + " code (" + decider->name() + ")";
}

std::optional<library_finding> library_finding_in(const selftest_run& run)
{
    const auto& r = run.report;
    // A hang needs both the timeout and the hang signal; a crash needs neither. If the child had
    // to be ended with SIGKILL, process.signal differs from the reported signal and the test below
    // yields no finding.
    const bool hung = run.process.timed_out && r.signal == hang_report_signal;
    const bool killed = !run.process.timed_out && r.signal != hang_report_signal;
    // The process must have ended by the very signal the shim reported.
    if (!r.present || r.signal == 0 || run.process.signal != r.signal || !(hung || killed)) {
        return std::nullopt;
    }
    const auto decider = deciding_frame(r);
    if (decider == r.stack.end() || decider->kind != "library") {
        return std::nullopt;
    }
    library_finding finding{hung ? "hang" : signal_name(r.signal), {}, r.in_call, r.stack};
    // The library's frames, with the named C runtime functions among or
    // before them (abort, pthread_once, ...), up to the outermost library frame.
    const auto last_library =
        std::find_if(r.stack.rbegin(), r.stack.rend(), [](const stack_frame& f) { return f.kind == "library"; });
    // base() of the reverse iterator is one past the outermost library frame, so that frame is
    // included and the callers beyond it are not. A stack of shim, runtime abort, library and
    // program gives abort and the library frame's name. The deciding frame is a library one, so
    // the search has found something.
    for (auto f = r.stack.begin(); f != last_library.base(); ++f) {
        if (f->kind == "library" || (f->kind == "runtime" && !f->function.empty())) {
            finding.frames.push_back(f->kind == "library" ? f->name() : f->function);
        }
    }
    return finding;
}

// Judges a run that was cut short: the vectors finished before the stop must have left exactly
// their own lines. Returns "" when they did.
std::string finished_part_fault(const selftest_run& run)
{
    const auto& r = run.report;
    // The program prints a vector's line before it frees the vector's key
    // object, and starts the next vector with RSA_new: in any other call of
    // the current vector its line is still due; in RSA_free, or between
    // calls (after the last vector), it has been printed.
    const bool line_due = r.in_call != "RSA_free" && r.in_call != "none";
    // With key_calls at 2, a stop in RSA_free means two finished vectors, and a stop in a call
    // that precedes the line means one. max keeps the count at 0 when no key call was made.
    const int finished = std::max(0, r.key_calls - (line_due ? 1 : 0));
    if (finished > 3) {
        return "the program made more than three key objects";
    }
    // A line cut off midway would still be counted in run.lines, which is why the final newline is
    // required too.
    if (static_cast<int>(run.lines.size()) != finished || (finished > 0 && !run.output_ends_with_newline) ||
        (finished == 0 && !run.process.out.empty())) {
        return "standard output is not " + std::to_string(finished) + " whole lines, one per vector finished";
    }
    if (std::string stray = stray_line(run); !stray.empty()) {
        return stray;
    }
    // The vector in progress may rightly hold a live key, so the balance of created and freed keys
    // that what_is_malformed demands cannot be applied here.
    if (r.stale_keys != 0) {
        return "a finished vector's key object was not freed";
    }
    return "";
}
