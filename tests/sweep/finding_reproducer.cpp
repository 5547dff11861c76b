/*
 * Turns a failure that an allocation sweep met inside libcrypto into a small C program, builds it,
 * runs it to see whether the failure comes again, and writes the outcome to report.txt. inputs_of
 * gathers the library's configuration and variables first; configuration_fragment then writes them
 * as C, and replay_source puts them into a template with the failing allocation and the vectors.
 * An empty string stands for a template without its markers all along this path, until
 * build_reproducer turns it into a reason in why_not. reproduce_finding drives the build, the
 * runs, the comparison with the finding and the report, which is written even when nothing could
 * be built.
 */
#include "finding_reproducer.h"

#include "builtin_vectors.h"
#include "formats.h"

#include <link.h>

#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

// Without a newline find gives npos, and substr then takes the whole text; an empty text gives an
// empty line.
std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// The loaded libcrypto: its file and its GNU build id (hex), which names
// its debug symbols' file.
struct library_identity {
    std::string file;
    std::string build_id;
};

// What loaded_library hands through dl_iterate_phdr's void pointer: the base address to look for,
// and the place where the callback leaves the build id.
struct identity_search {
    const void* base;
    library_identity found;
};

// Reads the notes from the object's mapped memory, not from its file, so the id is that of the
// library really running. Gives lower-case hex, or "" when no GNU build id note is found.
std::string build_id_of(const dl_phdr_info* info)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) {
            continue;
        }
        // The segment's address, a number in the loader's record.
        const std::uintptr_t address = info->dlpi_addr + ph.p_vaddr;
        // The address is an integer and is copied bytewise into the pointer, which needs both to
        // have the same size; the assertion stops the build on a target where they differ.
        const unsigned char* at = nullptr;
        static_assert(sizeof at == sizeof address);
        std::memcpy(static_cast<void*>(&at), &address, sizeof at);
        const unsigned char* end = at + ph.p_memsz;
        // A note is a header, a name and a descriptor, the last two each padded to a multiple of
        // 4. With a 12-byte header, a name of 4 and a descriptor of 20, the next note starts 36
        // bytes on; a descriptor of 18 would also take 20. The loop ends when no full header fits
        // before the segment's end.
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note{};
            std::memcpy(&note, at, sizeof note);
            const unsigned char* name = at + sizeof note;
            const unsigned char* desc = name + ((note.n_namesz + 3U) & ~3U);
            // The name's length of 4 counts its terminating NUL, so memcmp compares that byte too
            // and a longer name that starts with GNU does not match.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                std::string hex;
                for (std::size_t k = 0; k < note.n_descsz; ++k) {
                    // Two hex digits and the NUL that snprintf writes after them.
                    std::array<char, 3> two{};
                    std::snprintf(two.data(), two.size(), "%02x", static_cast<unsigned>(desc[k]));
                    hex += two.data();
                }
                return hex;
            }
            at = desc + ((note.n_descsz + 3U) & ~3U);
        }
    }
    return "";
}

// Finds the library through the address of one of its functions, RSA_new: dladdr gives the file
// and base address, and a walk over the loaded objects then finds the one with that base, whose
// program headers hold the notes. When dladdr knows no object for the address, both fields stay
// empty; when no note is found, the build id alone does.
library_identity loaded_library()
{
    Dl_info info{};
    identity_search search{nullptr, {}};
    if (dladdr(reinterpret_cast<void*>(&RSA_new), &info) == 0) {
        return {};
    }
    search.base = info.dli_fbase;
    search.found.file = info.dli_fname != nullptr ? info.dli_fname : "";
    dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t /*size*/, void* data) {
            auto& s = *static_cast<identity_search*>(data);
            // The object's first loaded segment starts at its base.
            for (int i = 0; i < object->dlpi_phnum; ++i) {
                const auto& ph = object->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD && ph.p_offset == 0 &&
                    object->dlpi_addr + ph.p_vaddr == reinterpret_cast<std::uintptr_t>(s.base)) {
                    s.found.build_id = build_id_of(object);
                    // A non-zero return ends dl_iterate_phdr's walk, so the objects after the
                    // match are not looked at.
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.found;
}

// The library frames of a stack, as the shim names them: the exported
// function, or OBJECT+0xOFFSET.
std::vector<std::string> library_frames(const std::vector<stack_frame>& stack)
{
    std::vector<std::string> names;
    for (const auto& f : stack) {
        if (f.kind == "library") {
            names.push_back(f.name());
        }
    }
    return names;
}

// The same from the lines glibc's backtrace_symbols_fd wrote,
// "PATH(NAME+0xOFF) [0xADDRESS]" or "PATH(+0xOFF) [...]", for the object
// `library` (say libcrypto.so.3): return addresses, one past the call the
// shim names.
std::vector<std::string> printed_library_frames(const std::string& text, const std::string& library)
{
    std::vector<std::string> names;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // When there is no opening bracket, the second search starts at npos and fails too, so the
        // one test below covers both and skips lines that are not frames.
        const std::size_t open = line.find('(');
        const std::size_t close = line.find(')', open);
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(0, open);
        // Compares the file name after the last slash. For a path with no slash rfind gives npos,
        // and npos + 1 wraps to 0, so the whole path is compared.
        if (path.substr(path.rfind('/') + 1) != library) {
            continue;
        }
        const std::string inside = line.substr(open + 1, close - open - 1);
        const std::size_t plus = inside.find("+0x");
        if (plus == std::string::npos) {
            continue;
        }
        // Text before "+0x" is an exported function's name, and it is used without the offset:
        // "RSA_new+0x1f" gives "RSA_new".
        if (plus > 0) {
            names.push_back(inside.substr(0, plus));
            continue;
        }
        // With no name the offset is counted from the object. One is taken off so that it falls
        // inside the call instruction, as in the shim's frames: "(+0x1a2b0)" in libcrypto.so.3
        // becomes "libcrypto.so.3+0x1a2af". An offset of 0 is skipped, since taking one off would
        // wrap around.
        std::uintptr_t offset = 0;
        // Here plus is 0, so the digits begin right after the three characters "+0x".
        const char* digits = inside.data() + 3;
        if (std::from_chars(digits, inside.data() + inside.size(), offset, 16).ec != std::errc{} || offset == 0) {
            continue;
        }
        std::array<char, 32> place{};
        std::snprintf(place.data(), place.size(), "+0x%zx", static_cast<std::size_t>(offset - 1));
        names.push_back(library + place.data());
    }
    return names;
}

// Every line gets a newline, also a last one that had none, so whatever the report appends next
// starts on a line of its own. An empty text is shown as "(nothing)" to keep its heading from
// looking cut off.
std::string indented(const std::string& text)
{
    std::string s;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        s += "    " + line + "\n";
    }
    return s.empty() ? "    (nothing)\n" : s;
}

std::string library_version()
{
#if SELFTEST_ON_BORINGSSL || SELFTEST_ON_WOLFSSL
    return "not OpenSSL";
#else
    return OpenSSL_version(OPENSSL_VERSION);
#endif
}

// Changes the first occurrence alone. When `from` is absent the result is "" and not the unchanged
// text, so in a chain of calls one failed replacement leaves the later ones nothing to find and
// the end result is empty too.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    return at == std::string::npos ? "" : text.replace(at, from.size(), to);
}

// What a replay run alone did, in a few words, and whether it hung (its own
// report: exit 124, "hang: ..." on standard error).
std::string what_it_did(const process_result& ran, bool& hung)
{
    // Exit status 124 alone is not taken as a hang: the replay must have ended by itself, without
    // signal or time limit, and its standard error must begin with "hang:".
    hung = !ran.timed_out && ran.signal == 0 && ran.exit_code == 124 && ran.err.starts_with("hang:");
    // The six characters of "hang: " are cut off and the text up to " has not" is kept, so "hang:
    // RSA_new has not returned" is shown as "it hung in RSA_new". Without " has not" the rest of
    // the text is kept. A signal is named ahead of a timeout when both are set.
    std::string shown = hung              ? "it hung in " + ran.err.substr(6, ran.err.find(" has not") - 6)
                        : ran.signal != 0 ? "it ended by " + signal_name(ran.signal)
                        : ran.timed_out   ? "it did not end, even by its own time limit"
                                          : "it exited with status " + std::to_string(ran.exit_code);
    // Standard error is quoted before standard output, as the failure's message is expected there;
    // a run that wrote nothing gets no quotation.
    const std::string said = first_line(ran.err.empty() ? ran.out : ran.err);
    if (!said.empty()) {
        shown += ", writing \"" + said + "\"";
    }
    return shown;
}

}  // namespace

namespace {

// A C string literal of `text`, a line of it to a line.
std::string c_string(const std::string& text)
{
    std::string s = "\"";
    for (const char c : text) {
        // Plain char may be signed, and a byte of 0x80 or more would then be negative and pass as
        // less than 0x20 or print as a wide number; unsigned char keeps it within 0 to 255.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            s += '\\';
            s += c;
        } else if (c == '\n') {
            // Ends the literal after the escaped newline and opens another on the next source
            // line; the C compiler joins adjacent literals into one string.
            s += "\\n\"\n    \"";
        } else if (u < 0x20 || u >= 0x7f) {
            // Octal escapes take at most three digits, and all three are written, so a digit that
            // follows in the text is not drawn into the escape: a tab followed by "1" becomes
            // \0111, read as \011 and "1". A hex escape would have no such end.
            std::array<char, 8> octal{};
            std::snprintf(octal.data(), octal.size(), "\\%03o", static_cast<unsigned>(u));
            s += octal.data();
        } else {
            s += c;
        }
    }
    return s + "\"";
}

// Strips spaces, tabs and carriage returns, the last so that files with CRLF line ends are read
// alike. For "  a b" followed by a tab, first is 2, the last kept character is at 4, and 3
// characters are returned.
std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The text of a configuration file with each .include in its place, as the
// library reads it: a file, or a directory's *.cnf and *.conf files in
// order; a relative path under OPENSSL_CONF_INCLUDE when that is set.
std::string flattened(const std::filesystem::path& file, const std::string& include_dir,
                      std::vector<std::string>& included, int depth)
{
    // Works by recursion: an included file's own includes are put in before the line after the
    // directive is read. `included` lists each file ahead of those it includes.
    std::string out;
    std::istringstream lines(read_file(file));
    bool continued = false;  // the line before ended in a backslash
    for (std::string line; std::getline(lines, line);) {
        const std::string bare = trimmed(line);
        // Saved before `continued` is updated, because the question for this line is whether the
        // one before it ended in a backslash.
        const bool continues = continued;
        continued = !line.empty() && line.back() == '\\';
        // A line a backslash joined to the one before is left to the library.
        if (!bare.starts_with(".include") || continues || depth > 8) {
            // This is also where the depth limit takes effect: beyond depth 8 an .include is
            // copied as it stands, so a file that includes itself ends the recursion instead of
            // running on for ever.
            out += line + "\n";
            continue;
        }
        // Takes the forms with and without an equals sign: ".include a.cnf", ".include=a.cnf" and
        // ".include = a.cnf" all leave "a.cnf".
        std::string target = trimmed(bare.substr(std::string_view(".include").size()));
        if (target.starts_with("=")) {
            target = trimmed(target.substr(1));
        }
        // A path with spaces is written in quotes, which the library drops.
        if (target.size() >= 2 && (target.front() == '"' || target.front() == '\'') &&
            target.back() == target.front()) {
            target = target.substr(1, target.size() - 2);
        }
        std::filesystem::path path = target;
        if (path.is_relative() && !include_dir.empty()) {
            path = std::filesystem::path(include_dir) / path;
        }
        // The directive stays as a comment, which shows where the included text begins and keeps
        // the library from reading the file a second time.
        out += "# " + bare + "\n";
        // With an error_code, is_directory reports a path that does not exist as false instead of
        // throwing; such a path goes to the branch for files and is still listed in `included`.
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
                const auto extension = entry.path().extension();
                if (extension == ".cnf" || extension == ".conf") {
                    files.push_back(entry.path());
                }
            }
            // A directory iterator gives its entries in no set order, and later settings can
            // depend on earlier ones, so the files are sorted by path.
            std::ranges::sort(files);
            for (const auto& f : files) {
                included.push_back(f.string());
                out += flattened(f, include_dir, included, depth + 1);
            }
        } else {
            included.push_back(path.string());
            out += flattened(path, include_dir, included, depth + 1);
        }
    }
    return out;
}

// Replaces the whole line of `text` that holds `marker` by `line`; false
// when no line holds it.
bool replace_line(std::string& text, const std::string& marker, const std::string& line)
{
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) {
        return false;
    }
    const std::size_t begin = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    // On a last line without a newline find gives npos, and min brings that down to the end of the
    // text.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    text.replace(begin, end - begin, line);
    return true;
}

// The configuration fragment of a reproducer, replay_configuration.c
// with the inputs written in; "" when the fragment lacks its markers. The
// configuration's own text goes in last, so that nothing in it is taken for
// a marker.
std::string configuration_fragment(const library_inputs& inputs)
{
    std::string text = read_file(REPLAY_CONFIGURATION);
    std::string environment = "static const char* const run_environment[][2] = {";
    for (const auto& v : inputs.variables) {
        // Split at the first equals sign, so a value may hold further ones: "A=b=c" becomes {"A",
        // "b=c"}.
        const std::size_t equals = v.find('=');
        environment += "\n    {" + c_string(v.substr(0, equals)) + ", " + c_string(v.substr(equals + 1)) + "},";
    }
    // The pair of NULLs marks the end for a reader of the table, and keeps the array from being
    // empty when there are no variables.
    environment += "\n    {NULL, NULL}};";
    const bool marked = replace_line(text, "/* @ENVIRONMENT@ */", environment) &&
                        replace_line(text, "/* @MISSING@ */",
                                     std::string("static const int run_configuration_missing = ") +
                                         (inputs.missing ? "1" : "0") + ";") &&
                        replace_line(text, "/* @CONFIGURATION@ */",
                                     "static const char run_configuration[] =\n    " + c_string(inputs.text) + ";");
    return marked ? text : "";
}

// Writes `text` into `dir` as reproducer.c and builds it there.
replay_build build_reproducer(const std::string& text, const std::filesystem::path& dir, const std::string& compiler,
                              const char* template_file)
{
    // Success shows in `program`, which is set at the very end; each earlier return leaves it
    // empty and gives the reason in why_not. The command is filled in before the checks, so a
    // report can print it for a failed build as well.
    replay_build build;
    std::filesystem::create_directories(dir);
    const auto source = dir / "reproducer.c";
    const auto program = dir / "reproducer";
    // With unwind tables, which some targets' C compilers leave out (mips64el,
    // 32-bit Arm), so that a hang's replay can print its stack from its
    // handler there too.
    build.command = {compiler.empty() ? std::string(REPRODUCER_CC) : compiler, "-funwind-tables", "-o",
                     program.string(), source.string()};
    const auto flags = split_at(REPRODUCER_FLAGS, '|');
    build.command.insert(build.command.end(), flags.begin(), flags.end());
    if (const std::string why = replays_unavailable(); !why.empty()) {
        build.why_not = why;
        return build;
    }
    if (text.empty()) {
        build.why_not =
            std::string("the template ") + template_file + " or " + REPLAY_CONFIGURATION + " lacks its markers";
        return build;
    }
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before the compiler opens it.
    std::ofstream(source) << text;
    // Built as an upstream developer would (cc -funwind-tables FILE
    // -lcrypto), but with this build's compiler and the very libcrypto the
    // program was linked with.
    process_result built;
    // An exception from starting or running the compiler becomes a reason in why_not, so the
    // finding's report is still written.
    try {
        built = run_process(build.command, {}, std::chrono::seconds(120));
    } catch (const std::exception& e) {
        build.why_not = std::string("the replay could not be built: ") + e.what();
        return build;
    }
    // Kept for a build that succeeded too, so that compiler warnings reach the report.
    build.build_output = built.err + built.out;
    if (built.exit_code != 0) {
        build.why_not = "the replay did not build (" + describe(built) + "): " + first_line(built.err);
        return build;
    }
    build.program = program;
    return build;
}

}  // namespace

library_inputs inputs_of(const std::vector<std::string>& env)
{
    library_inputs inputs;
    inputs.file = configuration_read(env);
    std::string include_dir;
    // This loop has to end before the configuration is read, since relative includes are resolved
    // against include_dir. OPENSSL_CONF itself is left out of the variables because its file is
    // carried as text; the equals sign in the test keeps OPENSSL_CONF_INCLUDE from being dropped
    // with it.
    for (const auto& v : library_variables(env)) {
        if (v.starts_with("OPENSSL_CONF_INCLUDE=")) {
            include_dir = v.substr(v.find('=') + 1);
        }
        if (!v.starts_with("OPENSSL_CONF=")) {
            inputs.variables.push_back(v);
        }
    }
    std::error_code error;
    // No file name, or a name that is not a regular file, counts as missing; the text then stays
    // empty and the replay is told so through run_configuration_missing.
    inputs.missing = inputs.file.empty() || !std::filesystem::is_regular_file(inputs.file, error);
    if (!inputs.missing) {
        inputs.text = flattened(inputs.file, include_dir, inputs.included, 0);
    }
    return inputs;
}

library_inputs suite_inputs()
{
    return inputs_of(suite_environment({}));
}

// Picks the settings by key alone, whatever section they stand in, and returns the trimmed lines
// in the file's order. It serves the report and does not change what the replay carries.
std::vector<std::string> lines_that_matter(const library_inputs& inputs)
{
    static const std::array<std::string_view, 7> keys = {"openssl_conf", "providers", "ssl_conf",          "engines",
                                                         "alg_section",  "random",    "config_diagnostics"};
    std::vector<std::string> found;
    std::istringstream lines(inputs.text);
    for (std::string line; std::getline(lines, line);) {
        std::string key = trimmed(line.substr(0, line.find('=')));
        // Skips comments, among them the .include lines that flattened turned into comments, and
        // lines without an equals sign such as section headers.
        if (key.starts_with("#") || line.find('=') == std::string::npos) {
            continue;
        }
        // A key may name its section first: "default::ssl_conf.first" is cut to "ssl_conf.first"
        // here and to "ssl_conf" below. A key without a dot keeps its length, as min then picks
        // its size over npos.
        if (const std::size_t scope = key.rfind("::"); scope != std::string::npos) {
            key = key.substr(scope + 2);
        }
        key.resize(std::min(key.size(), key.find('.')));  // ssl_conf.first
        if (std::ranges::find(keys, key) != keys.end()) {
            found.push_back(trimmed(line));
        }
    }
    return found;
}

std::string inputs_report(const library_inputs& inputs)
{
    std::ostringstream report;
    std::error_code error;
    // With an error_code a path that cannot be resolved does not throw. The resolved path is
    // printed when it differs from the name given, for example when that name is a symbolic link.
    const auto resolved = std::filesystem::canonical(inputs.file, error);
    report << "configuration: " << (inputs.file.empty() ? "(none)" : inputs.file)
           << (!error && resolved != inputs.file ? " (" + resolved.string() + ")" : "")
           << (inputs.missing ? ", which could not be read" : "") << "\n";
    if (!inputs.included.empty()) {
        report << "it includes: " << joined(inputs.included, ", ") << "\n";
    }
    const auto matter = lines_that_matter(inputs);
    report << "what in it shapes the library's start (what it loads, its diagnostics):\n"
           << indented(joined(matter, "\n"));
    report << "the library's other environment (OPENSSL_*): "
           << (inputs.variables.empty() ? "none" : joined(inputs.variables, " ")) << "\n"
           << "the reproducer carries them: it writes this configuration, includes put in, beside itself "
              "(reproducer.cnf) and names it in OPENSSL_CONF, and sets the library's other variables as above, "
              "unsetting every other OPENSSL_ one, before its first library call\n"
           << "the configuration, includes put in:\n"
           << indented(inputs.text);
    return report.str();
}

std::string library_lines()
{
    const library_identity library = loaded_library();
    return "library: " + library_version() + "\nfile: " + library.file +
           "\nbuild id: " + (library.build_id.empty() ? "(none)" : library.build_id) + "\n";
}

// An empty result means that replays can be built. build_reproducer asks this even when its caller
// names a compiler, so an empty REPRODUCER_CC turns off every build there.
std::string replays_unavailable()
{
    if (std::string_view(REPRODUCER_CC).empty()) {
        return "a replay is built for OpenSSL only (its headers and allocator hooks), not for this library";
    }
    return "";
}

// Each define is looked for with its 0 and the space after it, and the space is put back. A point
// of call 3, allocation 17 gives "#define FAIL_CALL 3 " and "#define FAIL_AT 17 "; call 0 makes
// FAIL_AT count over the whole run. A define that is not found empties the text, and replace_line
// then fails on it.
std::string replay_source(const replay_point& point, int hang_seconds, const library_inputs& inputs)
{
    std::string text = read_file(REPLAY_TEMPLATE);
    text = replaced(text, "#define FAIL_CALL 0 ", "#define FAIL_CALL " + std::to_string(point.call) + " ");
    text = replaced(text, "#define FAIL_AT 0 ", "#define FAIL_AT " + std::to_string(point.allocation) + " ");
    text = replaced(text, "#define HANG_SECONDS 0 ", "#define HANG_SECONDS " + std::to_string(hang_seconds) + " ");
    const std::string fragment = configuration_fragment(inputs);
    // The vectors go in before the configuration, so a marker's text inside the user's
    // configuration cannot draw them to the wrong place.
    return fragment.empty() || !replace_line(text, "/* @VECTORS@ */", vector_formats::c_table(test_vectors)) ||
                   !replace_line(text, "/* @CONFIGURATION@ */", fragment)
               ? ""
               : text;
}

replay_build build_replay(const replay_point& point, int hang_seconds, const std::filesystem::path& dir,
                          const std::string& compiler, const library_inputs& inputs)
{
    return build_reproducer(replay_source(point, hang_seconds, inputs), dir, compiler, REPLAY_TEMPLATE);
}

// Builds the program that loads the configuration and does nothing else, so it takes no failing
// point, vectors or time limit. The empty compiler name selects REPRODUCER_CC.
replay_build build_configuration_replay(const library_inputs& inputs, const std::filesystem::path& dir)
{
    const std::string fragment = configuration_fragment(inputs);
    std::string text = read_file(CONFIGURATION_REPLAY);
    if (fragment.empty() || !replace_line(text, "/* @CONFIGURATION@ */", fragment)) {
        // An empty text is how build_reproducer learns that a marker was lacking.
        text.clear();
    }
    return build_reproducer(text, dir, "", CONFIGURATION_REPLAY);
}

reproduction reproduce_finding(long point, const selftest_run& run, const library_finding& finding,
                               const std::string& message, const std::filesystem::path& dir,
                               const replay_settings& settings)
{
    const std::vector<std::string>& play = settings.play;
    const int hang_seconds = settings.hang_seconds;
    reproduction result;
    result.directory = dir;
    // The allocation as the replay counts it: within the program's call, or
    // over the run when it came outside the program's calls.
    const replay_point where = run.report.fail_call > 0
                                   ? replay_point{run.report.fail_call, run.report.fail_call_allocation}
                                   : replay_point{0, point};
    const replay_build build = build_replay(where, hang_seconds, dir, settings.compiler, settings.inputs);
    // Stays empty when nothing was built, and the report then shows "(nothing)" for both outputs.
    process_result ran;
    if (build.program.empty()) {
        result.buildable = false;
        result.shown = "no replay could be built: " + build.why_not;
    } else {
        // Alone: nothing but the library, and the shim only where it
        // plays the library's bug.
        std::vector<std::string> env = suite_environment(play);
        // Declared outside the loop so that it stays in scope until the last run has ended.
        const scratch_dir link_dir;
        const std::vector<std::string> command = play.empty()
                                                     ? program_command(build.program.string())
                                                     : preloaded_command(build.program.string(), link_dir.path, env);
        // The library's allocations in a private-key operation vary a little
        // with random numbers (its blinding), so an allocation late in one
        // may not come at all in one run: the replay is run up to this many
        // times, and it is enough that one run shows the failure.
        constexpr int most_tries = 5;
        int tries = 0;
        // The count goes up after each run and before the test, so after a success on the third
        // run tries is 3, which the report names. `ran` and `result.shown` hold the last run: the
        // one that showed the failure, or the last that did not.
        for (; tries < most_tries && !result.reproduced; ++tries) {
            // Emulated targets run far slower, so they get 300 seconds instead of 60.
            ran = run_process(command, env, std::chrono::seconds(emulated() ? 300 : 60));
            bool hung = false;
            result.shown = what_it_did(ran, hung);
            // A hang leaves no signal to compare, so it is matched by where it stood: the same
            // library frames in the same order. Other findings must match in both the signal and
            // the first line of standard error, so a crash with another message does not count.
            if (finding.what == "hang") {
                // The library's object, as the shim names it (libcrypto.so.3).
                const auto first = std::find_if(finding.stack.begin(), finding.stack.end(),
                                                [](const stack_frame& f) { return f.kind == "library"; });
                // Cuts "libcrypto.so.3+0x12ab" to "libcrypto.so.3", the form in which
                // printed_library_frames compares file names.
                const std::string object =
                    first == finding.stack.end() ? "" : first->place.substr(0, first->place.find('+'));
                const auto seen = printed_library_frames(ran.err, object);
                result.reproduced = hung && seen == library_frames(finding.stack);
                if (hung && !result.reproduced) {
                    result.shown += ", but in other library frames (" + joined(seen, " < ") + ")";
                }
            } else {
                result.reproduced =
                    ran.signal != 0 && signal_name(ran.signal) == finding.what && first_line(ran.err) == message;
            }
        }
        // A result from a single run needs no count. Otherwise the text ends in, say, " (on run 2
        // of the replay)", or " (in each of 5 runs)" when none showed the failure.
        if (tries > 1) {
            result.shown += result.reproduced ? " (on run " + std::to_string(tries) + " of the replay)"
                                              : " (in each of " + std::to_string(tries) + " runs)";
        }
    }

    const library_identity library = loaded_library();
    const auto& r = run.report;
    std::ostringstream report;
    report << "Library finding of rsa-oaep-selftest's allocation sweep\n\n"
           << library_lines() << "point: allocation " << point
           << " of the run failed (counted from 1 over the allocations made through the hooks of"
              " CRYPTO_set_mem_functions), in the program's library call "
           << r.in_call << ", after " << r.calls_done << " of its library calls had returned";
    if (where.call > 0) {
        report << "; allocation " << where.allocation << " of its call " << where.call;
    }
    report << "\n"
           << "what: " << (finding.what == "hang" ? "hang: " + r.in_call + " never returns" : finding.what)
           << (message.empty() ? "" : "; standard error: " + message) << "\n";
    if (!play.empty()) {
        report << "played: the library's bug was played by the shim, preloaded into the replay too: "
               << joined(play, " ") << " " << preload_for_a_shell() << " ./reproducer\n";
    }
    report << inputs_report(settings.inputs);
    report << "stack, innermost first (OBJECT+0xOFFSET, and the function where it is an exported one):\n";
    // Filled in step with the printed library frames, innermost first, for the addr2line command
    // at the report's end.
    std::vector<std::string> offsets;
    for (const auto& f : finding.stack) {
        if (f.kind == "program") {
            break;  // the program's frames are not the library's
        }
        // Shim frames are printed only when the shim played the bug, since they are then part of
        // the failure itself.
        if (f.kind == "shim" && play.empty()) {
            continue;  // the shim's interposer
        }
        report << "    " << f.place << (f.function.empty() ? "" : " " + f.function) << "\n";
        if (f.kind == "library") {
            // Keeps what follows the plus sign: "libcrypto.so.3+0x12ab" gives "0x12ab", which
            // addr2line takes as an address within the file.
            offsets.push_back(f.place.substr(f.place.find('+') + 1));
        }
    }
    report << "\nreproducer: reproducer.c, nothing but libcrypto calls: allocator hooks failing allocation "
           << (where.call > 0 ? std::to_string(where.allocation) + " of library call " + std::to_string(where.call)
                              : std::to_string(point))
           << ", and the self-test's library calls in its order on its three vectors\n"
           << "build and run: cc -funwind-tables -o reproducer reproducer.c -lcrypto && ./reproducer\n"
           << "built here with: " << joined(build.command, " ") << "\n"
           << "reproduced: " << (result.reproduced ? "yes" : "NO, not confirmed") << ": " << result.shown << "\n";
    if (!build.build_output.empty() || !build.why_not.empty()) {
        report << "its build wrote:\n" << indented(build.build_output);
    }
    report << "its standard output:\n" << indented(ran.out) << "its standard error:\n" << indented(ran.err);
    // A Debian package's library keeps its symbols in the -dbgsym package;
    // one built from source (an installed prefix, a build tree) in its own
    // file, unless it was stripped.
    const bool packaged = (library.file.starts_with("/usr/lib/") || library.file.starts_with("/lib/"));
    if (packaged && !library.build_id.empty() && !offsets.empty()) {
        // Debug files are stored by build id, the first two hex digits as the directory and the
        // rest as the file name: "ab12cd" is found at ab/12cd.debug. Without an id that path
        // cannot be formed, so no command is printed.
        report << "\nthe library's static functions by name, with its debug symbols installed (Debian: the "
                  "library package's -dbgsym package):\n    addr2line -f -i -e /usr/lib/debug/.build-id/"
               << library.build_id.substr(0, 2) << "/" << library.build_id.substr(2) << ".debug "
               << joined(offsets, " ") << "\n";
    } else if (!packaged && !library.file.empty() && !offsets.empty()) {
        report << "\nthe library's static functions by name, from the library's own symbols (a libcrypto built "
                  "from source keeps them unless it was stripped: else use the unstripped libcrypto.so of its "
                  "build tree, the same build id):\n    addr2line -f -i -e "
               << library.file << " " << joined(offsets, " ") << "\n";
    }
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "report.txt") << report.str();
    return result;
}
