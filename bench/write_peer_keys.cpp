// Writes the built-in vectors out for the other programs the self-test is
// compared with (oaep_openssl.sh, oaep_python.py), so that none retypes a key:
//   message.bin           the test message
//   key0.pem ... key2.pem each key as the installer builds it (PKCS #1 PEM)
//   stored0.bin ...       each stored ciphertext
// These are the public test keys; they are written for benchmarks only.
//
// Usage: write_peer_keys OUTPUT_DIR

#include "builtin_vectors.h"
#include "libcrypto_ptr.h"
#include "library_deleter.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

bool write_bytes(const std::string& path, std::span<const unsigned char> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: write_peer_keys OUTPUT_DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = write_bytes(dir + "/message.bin", test_message);
    for (int v = 0; ok && v < test_vector_count; ++v) {
        const rsa_ptr key{RSA_new()};
        std::array<unsigned char, vector_buffer_size> stored{};
        const int length = install_test_vector(v, key.get(), stored.data());
        const std::unique_ptr<std::FILE, library_deleter<std::fclose>> pem{
            std::fopen((dir + "/key" + std::to_string(v) + ".pem").c_str(), "w")};
        ok = length > 0 && pem != nullptr &&
             PEM_write_RSAPrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
             write_bytes(dir + "/stored" + std::to_string(v) + ".bin",
                         std::span(stored.data(), static_cast<std::size_t>(length)));
    }
    if (!ok) {
        std::fputs("write_peer_keys: could not write the vectors\n", stderr);
        return 1;
    }
    return 0;
}
