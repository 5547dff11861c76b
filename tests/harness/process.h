// Runs a program as a child process and collects what it wrote.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct process_result {
    int exit_code = -1;  // valid when signal == 0 and !timed_out
    int signal = 0;      // the signal that ended the child, or 0
    bool timed_out = false;
    std::string out;
    std::string err;
};

// What is done to a child still running at its time limit: `signal` is sent
// first (0: none), for the child to report where it is and end, and it is
// killed when it has not ended `wait` later.
struct on_timeout {
    int signal = 0;
    std::chrono::milliseconds wait{0};
};

// Runs argv[0] with the given arguments and the test's own environment plus
// `env` ("NAME=value" entries replace the same names, a bare "NAME" removes
// it). No standard input.
// Standard output is a pipe, or the file `stdout_file` when one is given;
// either way it ends up in `out`.
process_result run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(60),
                           const std::optional<std::filesystem::path>& stdout_file = std::nullopt,
                           on_timeout at_timeout = {});

// The child's status in one readable line, for assertion messages.
std::string describe(const process_result& r);

// The whole of a file, as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);

// The whitespace-separated words of one line of a tool's output.
std::vector<std::string> words(const std::string& line);

// The items of a list CMake hands over in one definition, `separator`
// between them; none in an empty text.
std::vector<std::string> split_at(std::string_view text, char separator);

// The items in one string, `separator` between each two.
std::string joined(const std::vector<std::string>& items, const char* separator);

// A fresh directory under the temporary directory (or under `parent`),
// removed with everything in it when this goes out of scope.
struct scratch_dir {
    std::filesystem::path path;
    explicit scratch_dir(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
};
