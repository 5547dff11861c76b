/*
 * Starts a child with posix_spawn, gathers its standard output and standard error through pipes
 * under a deadline, and turns its wait status into a result; small string, file and directory
 * helpers follow. The argument and environment arrays point into local strings, so those strings
 * have to outlive the spawn. After it the parent closes its write ends, polls the read ends until
 * both reach end of file or time runs out, and then reaps the child.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

// Owns both ends of a pipe; -1 marks an end already closed, which the destructor skips. O_CLOEXEC
// closes these descriptors at the child's exec, leaving it the copies that dup2 made on 1 and 2.
struct fd_pair {
    std::array<int, 2> fd = {-1, -1};
    fd_pair()
    {
        if (pipe2(fd.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
    }
    ~fd_pair()
    {
        for (int f : fd) {
            if (f >= 0) {
                close(f);
            }
        }
    }
    void close_end(int i)
    {
        close(fd.at(i));
        // Without the reset the destructor would close this number again, by then perhaps reused
        // for another file.
        fd.at(i) = -1;
    }
    fd_pair(const fd_pair&) = delete;
    fd_pair& operator=(const fd_pair&) = delete;
};

std::vector<std::string> merged_environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> result;
    // With "A=2" and a bare "B" in `extra`, the inherited "A=1" and "B=3" are both dropped here;
    // "A=2" is appended below and "B" adds nothing.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra) {
            replaced = replaced || x.substr(0, x.find('=')) == name;
        }
        if (!replaced) {
            result.push_back(entry);
        }
    }
    // A bare NAME removes the variable.
    std::copy_if(extra.begin(), extra.end(), std::back_inserter(result),
                 [](const std::string& x) { return x.find('=') != std::string::npos; });
    return result;
}

// The additional element stays null and ends the array, as posix_spawn expects. The pointers go
// into the strings' own buffers, so `strings` must stay alive and unchanged while the result is in
// use.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), p.begin(), [](std::string& s) { return s.data(); });
    return p;
}

}  // namespace

process_result run_process(const std::vector<std::string>& argv_in, const std::vector<std::string>& env,
                           std::chrono::milliseconds timeout, const std::optional<std::filesystem::path>& stdout_file,
                           on_timeout at_timeout)
{
    std::vector<std::string> args = argv_in;
    std::vector<std::string> envs = merged_environment(env);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(envs);

    fd_pair out;
    fd_pair err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_file) {
        posix_spawn_file_actions_addopen(&actions, 1, stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    }
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so strerror gets rc and not errno.
    if (rc != 0) {
        throw std::runtime_error(std::string("posix_spawn ") + args[0] + ": " + std::strerror(rc));
    }
    // While the parent held a write end, its read end could not reach end of file and the loop
    // would run into the deadline. With a stdout file the first pipe has no writer left from here
    // on and ends at once.
    out.close_end(1);
    err.close_end(1);

    process_result result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<pollfd, 2> fds = {{{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks = {&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        // Recomputed on each round, so data trickling in does not extend the limit. The cast
        // truncates: less than one millisecond left counts as expired.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The first expiry sends the configured signal and moves the deadline, with output
            // still collected meanwhile. A second expiry, or a signal of 0, leads to SIGKILL.
            if (!result.timed_out && at_timeout.signal != 0) {
                result.timed_out = true;
                kill(pid, at_timeout.signal);
                deadline = std::chrono::steady_clock::now() + at_timeout.wait;
                continue;
            }
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A hangup can come without POLLIN; it has to be read too, since the read returning 0
            // is what retires the descriptor.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            std::array<char, 65536> chunk{};
            const ssize_t n = read(fds[i].fd, chunk.data(), chunk.size());
            if (n > 0) {
                sinks[i]->append(chunk.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so the array keeps its size and its pairing
                // with `sinks`. The descriptor itself is closed by its fd_pair.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Read after the wait, when the child has finished writing.
    if (stdout_file) {
        result.out = read_file(*stdout_file);
    }
    if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

std::string describe(const process_result& r)
{
    std::string s = r.timed_out     ? "timed out"
                    : r.signal != 0 ? "killed by signal " + std::to_string(r.signal)
                                    : "exit " + std::to_string(r.exit_code);
    return s + "\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err.substr(0, 4000);
}

scratch_dir::scratch_dir(const std::filesystem::path& parent)
{
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // name.
    std::string pattern = (parent / "selftest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

scratch_dir::~scratch_dir()
{
    // The overload taking an error code reports failure without throwing, as a destructor must.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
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

std::vector<std::string> split_at(std::string_view text, char separator)
{
    std::vector<std::string> items;
    for (std::size_t at = 0; at < text.size();) {
        // min turns "not found" into the end of the text. "a||b" gives "a", "" and "b", while "a|"
        // gives just "a".
        const std::size_t end = std::min(text.find(separator, at), text.size());
        items.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return items;
}

std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string s;
    for (const auto& item : items) {
        s += (s.empty() ? "" : separator) + item;
    }
    return s;
}
