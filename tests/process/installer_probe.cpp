// Installs built-in vector argv[1] into a fresh key object, over a buffer
// filled with a pattern, and prints what the installer returned and how
// much of the buffer it changed: "returned N, changed FIRST..LAST" or
// "returned N, changed nothing". Run with the shim preloaded, so
// that the installer's library calls can be made to fail.

#include "builtin_vectors.h"
#include "libcrypto_ptr.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    int index = 0;
    const std::string_view arg = argc == 2 ? argv[1] : "";
    if (argc != 2 || std::from_chars(arg.data(), arg.data() + arg.size(), index).ec != std::errc{}) {
        std::fputs("usage: installer_probe INDEX\n", stderr);
        return 2;
    }
    constexpr unsigned char pattern = 0xa5;
    std::array<unsigned char, vector_buffer_size> buffer{};
    buffer.fill(pattern);
    const rsa_ptr key{RSA_new()};
    const int returned = install_test_vector(index, key.get(), buffer.data());
    int first = -1;
    int last = -1;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (buffer.at(i) != pattern) {
            first = first < 0 ? static_cast<int>(i) : first;
            last = static_cast<int>(i);
        }
    }
    if (first < 0) {
        std::printf("returned %d, changed nothing\n", returned);
    } else {
        std::printf("returned %d, changed %d..%d\n", returned, first, last);
    }
    return 0;
}
