/*
 * Turns a hang or crash in the library's start-up into a small C program, runs that program alone
 * and writes down whether it ended the same way. The source comes from a template with the failing
 * allocation's number put in; it is compiled, run under a time limit and judged by its signal and
 * first error line or, for a hang, by its library frames. Each step needs the one before it, yet
 * the report is written even when no program could be built or run. Helpers bring the two forms of
 * a stack to the same spelling and find the loaded libcrypto's file and build id, so that the
 * report's addresses can be resolved later.
 */
#include "finding_reproducer.h"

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

// Splits at each '|', so an item may itself hold spaces. "a||b" gives "a", "" and "b"; a separator
// at the very end adds no empty item, and empty text gives no items.
std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> items;
    for (std::size_t at = 0; at < text.size();) {
        // Without a further separator find returns npos, which min turns into the text's size; at
        // then becomes size + 1 and the loop ends.
        const std::size_t end = std::min(text.find('|', at), text.size());
        items.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return items;
}

std::string first_line(const std::string& text)
{
    // Text without a newline comes back whole, because substr accepts npos as its length.
    return text.substr(0, text.find('\n'));
}

// The loaded libcrypto: its file and its GNU build id (hex), which names
// its debug symbols' file.
struct library_identity {
    std::string file;
    // Lower-case hex, two digits a byte; empty when no build id note was found.
    std::string build_id;
};

// Carries data both ways through the void pointer of dl_iterate_phdr: base is what the callback
// looks for, found is what it fills in.
struct identity_search {
    const void* base;
    library_identity found;
};

std::string build_id_of(const dl_phdr_info* info)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) {
            continue;
        }
        // The segment's address, a number in the loader's record.
        const std::uintptr_t address = info->dlpi_addr + ph.p_vaddr;
        const unsigned char* at = nullptr;
        // The address is copied bytewise into a pointer, which is meaningful only while both have
        // the same size.
        static_assert(sizeof at == sizeof address);
        std::memcpy(static_cast<void*>(&at), &address, sizeof at);
        const unsigned char* end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note{};
            std::memcpy(&note, at, sizeof note);
            const unsigned char* name = at + sizeof note;
            // Name and descriptor are each padded to a multiple of 4 bytes, while the header holds
            // the unpadded sizes: a size of 5 takes up 8 bytes, a size of 4 stays 4.
            const unsigned char* desc = name + ((note.n_namesz + 3U) & ~3U);
            // Note types are numbered separately by each owner, so the type counts only together
            // with the name "GNU"; the length 4 includes its terminating zero.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                std::string hex;
                for (std::size_t k = 0; k < note.n_descsz; ++k) {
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

// Starts from the address of RSA_new to learn which object is loaded, then walks the loaded
// objects for the one at that base, since dladdr gives no program headers. The result is empty
// throughout if dladdr finds nothing; the file can be known while the build id is not.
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
                    // A non-zero return ends dl_iterate_phdr's walk; returning 0 goes on to the
                    // next object.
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
    // Order and repeats are kept, since the list is later compared as a whole with the frames the
    // reproducer printed.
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
        const std::size_t open = line.find('(');
        const std::size_t close = line.find(')', open);
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(0, open);
        // The comparison is with the file name alone, so the directory does not matter. A path
        // without a slash is compared whole, as npos + 1 is 0.
        if (path.substr(path.rfind('/') + 1) != library) {
            continue;
        }
        const std::string inside = line.substr(open + 1, close - open - 1);
        const std::size_t plus = inside.find("+0x");
        if (plus == std::string::npos) {
            continue;
        }
        // A named frame such as "RSA_new+0x1f" is reduced to "RSA_new", so its offset needs no
        // correction.
        if (plus > 0) {
            names.push_back(inside.substr(0, plus));
            continue;
        }
        std::uintptr_t offset = 0;
        const char* digits = inside.data() + 3;
        // Zero is turned away because the subtraction below would wrap round.
        if (std::from_chars(digits, inside.data() + inside.size(), offset, 16).ec != std::errc{} || offset == 0) {
            continue;
        }
        std::array<char, 32> place{};
        // "(+0x1a2b)" in libcrypto.so.3 becomes "libcrypto.so.3+0x1a2a", inside the call rather
        // than after it.
        std::snprintf(place.data(), place.size(), "+0x%zx", static_cast<std::size_t>(offset - 1));
        names.push_back(library + place.data());
    }
    return names;
}

std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string s;
    for (const auto& item : items) {
        s += (s.empty() ? "" : separator) + item;
    }
    return s;
}

std::string indented(const std::string& text)
{
    std::string s;
    std::istringstream lines(text);
    // Each line gets its own newline, even a last one that had none, so whatever the report adds
    // next starts on a fresh line.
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

// The template with `point` as the allocation to fail.
std::string reproducer_source(long point)
{
    std::string text = read_file(REPRODUCER_TEMPLATE);
    // The closing space is part of the match, so a longer value that merely begins with 0 is not
    // taken for it. For point 7 the text becomes "#define FAIL_AT 7 "; a template without the
    // marker gives an empty string, which the caller treats as having no reproducer.
    const std::string line = "#define FAIL_AT 0 ";
    const std::size_t at = text.find(line);
    if (at == std::string::npos) {
        return "";
    }
    return text.replace(at, line.size(), "#define FAIL_AT " + std::to_string(point) + " ");
}

}  // namespace

bool reproducers_available()
{
    return std::string_view(REPRODUCER_CC).length() > 0;
}

long reproducer_startup_allocations()
{
    if (std::string_view(REPRODUCER_PROGRAM).empty()) {
        return -1;
    }
    const process_result p = run_process(program_command(REPRODUCER_PROGRAM), {}, std::chrono::seconds(60));
    const std::string marker = " after ";
    const std::size_t at = p.out.find(marker);
    long count = -1;
    if (p.exit_code == 0 && at != std::string::npos) {
        const char* first = p.out.data() + at + marker.size();
        // from_chars stops at the first character that is not a digit and leaves count untouched
        // when there is no number, so -1 stands for every kind of failure.
        std::from_chars(first, p.out.data() + p.out.size(), count);
    }
    return count;
}

reproduction reproduce_startup_finding(long point, const library_finding& finding, const std::string& message,
                                       const std::filesystem::path& dir)
{
    reproduction result;
    result.directory = dir;
    std::filesystem::create_directories(dir);
    const auto source = dir / "reproducer.c";
    const auto program = dir / "reproducer";
    const std::string text = reproducer_source(point);
    {
        std::ofstream out(source);
        out << text;
    }

    // Built as an upstream developer would (cc FILE -lcrypto), but with this
    // build's compiler and the very libcrypto the program was linked with.
    process_result built;
    bool build_tried = false;
    std::vector<std::string> build_command = {REPRODUCER_CC, "-o", program.string(), source.string()};
    // The flags go after the source file, so that a library among them follows the code that needs
    // it, as linkers that resolve from left to right require.
    const auto flags = split_words(REPRODUCER_FLAGS);
    build_command.insert(build_command.end(), flags.begin(), flags.end());
    process_result ran;
    if (!reproducers_available() || text.empty()) {
        result.shown = "no reproducer can be made in this build";
    } else {
        build_tried = true;
        built = run_process(build_command, {}, std::chrono::seconds(120));
    }
    if (build_tried && built.exit_code != 0) {
        result.shown = "the reproducer did not build: " + first_line(built.err);
    } else if (build_tried) {
        ran = run_process(program_command(program.string()), {}, std::chrono::seconds(emulated() ? 300 : 60));
        // A hang is one the reproducer reports itself, with status 124 and a line starting
        // "hang:". A run that had to be stopped from outside does not count as one.
        const bool hung = !ran.timed_out && ran.signal == 0 && ran.exit_code == 124 && ran.err.starts_with("hang:");
        if (hung) {
            result.shown = "it hung in RSA_new()";
        } else if (ran.signal != 0) {
            result.shown = "it ended by " + signal_name(ran.signal);
        } else if (ran.timed_out) {
            result.shown = "it did not end, even by its own time limit";
        } else {
            result.shown = "it exited with status " + std::to_string(ran.exit_code);
        }
        const std::string said = first_line(ran.err.empty() ? ran.out : ran.err);
        if (!said.empty()) {
            result.shown += ", writing \"" + said + "\"";
        }
        if (finding.what == "hang") {
            // The library's object, as the shim names it (libcrypto.so.3).
            const auto first = std::find_if(finding.stack.begin(), finding.stack.end(),
                                            [](const stack_frame& f) { return f.kind == "library"; });
            // The object name is the part of the first library frame's place before '+':
            // "libcrypto.so.3+0x1a2a" gives "libcrypto.so.3".
            const std::string object =
                first == finding.stack.end() ? "" : first->place.substr(0, first->place.find('+'));
            const auto seen = printed_library_frames(ran.err, object);
            // Both lists must agree in names, order and length; a hang elsewhere in the library is
            // a different finding.
            result.reproduced = hung && seen == library_frames(finding.stack);
            if (hung && !result.reproduced) {
                result.shown += ", but in other library frames (" + joined(seen, " < ") + ")";
            }
        } else {
            // For a crash, what holds the signal's name. The message must equal the whole first
            // line, so an empty message matches only a run whose error output has an empty first
            // line.
            result.reproduced =
                ran.signal != 0 && signal_name(ran.signal) == finding.what && first_line(ran.err) == message;
        }
    }

    const library_identity library = loaded_library();
    std::ostringstream report;
    report << "Library finding of rsa-oaep-selftest's allocation sweep\n\n"
           << "library: " << library_version() << "\n"
           << "file: " << library.file << "\n"
           << "build id: " << (library.build_id.empty() ? "(none)" : library.build_id) << "\n"
           << "point: allocation " << point
           << " failed (counted from 1 over the allocations made through the hooks of CRYPTO_set_mem_functions),"
              " in the program's first library call, RSA_new(), inside the library's initialisation\n"
           << "what: " << (finding.what == "hang" ? "hang: RSA_new() never returns" : finding.what)
           << (message.empty() ? "" : "; standard error: " + message) << "\n"
           << "stack, innermost first (OBJECT+0xOFFSET, and the function where it is an exported one):\n";
    std::vector<std::string> offsets;
    for (const auto& f : finding.stack) {
        if (f.kind == "shim" || f.kind == "program") {
            break;  // the test's and the program's frames are not the library's
        }
        report << "    " << f.place << (f.function.empty() ? "" : " " + f.function) << "\n";
        if (f.kind == "library") {
            // Keeps what follows '+', here "0x1a2a", the form addr2line takes as an address.
            offsets.push_back(f.place.substr(f.place.find('+') + 1));
        }
    }
    report << "\nreproducer: reproducer.c, nothing but libcrypto calls: allocator hooks failing allocation " << point
           << ", then RSA_new()\n"
           << "build and run: cc -o reproducer reproducer.c -lcrypto && ./reproducer\n"
           << "built here with: " << joined(build_command, " ") << "\n"
           << "reproduced: " << (result.reproduced ? "yes" : "NO, not confirmed") << ": " << result.shown << "\n";
    // Compiler warnings are reported even after a successful build.
    if (build_tried && (!built.err.empty() || built.exit_code != 0)) {
        report << "its build wrote:\n" << indented(built.err);
    }
    report << "its standard output:\n" << indented(ran.out) << "its standard error:\n" << indented(ran.err);
    // A Debian package's library keeps its symbols in the -dbgsym package;
    // one built from source (an installed prefix, a build tree) in its own
    // file, unless it was stripped.
    const bool packaged = (library.file.starts_with("/usr/lib/") || library.file.starts_with("/lib/"));
    if (packaged && !library.build_id.empty() && !offsets.empty()) {
        // Debug files are stored under the build id, its first two digits naming the directory:
        // "abcdef" is looked up as ab/cdef.debug. This is why this branch needs a build id and the
        // next one does not.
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
    std::ofstream(dir / "report.txt") << report.str();
    return result;
}
