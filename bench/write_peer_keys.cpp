// Writes the built-in vectors out for the programs the self-test is compared
// with, so that none of them retypes a key:
//   message.bin           the test message
//   key0.pem ... key2.pem each key as the installer builds it (PKCS #1 PEM)
//   stored0.bin ...       each stored ciphertext
//   reference_vectors.h   the vectors as C arrays, for the plain C reference
// These are the public test keys; they are written for benchmarks only.
//
// Usage: export_vectors OUTPUT_DIR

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

void c_array(std::ostream& out, std::span<const unsigned char> bytes)
{
    out << "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i == 0 ? "" : ",") << static_cast<unsigned>(bytes[i]);
    }
    out << "}";
}

bool write_c_header(const std::string& path)
{
    std::ofstream out(path, std::ios::trunc);
    const std::size_t components = key_components.size();
    out << "/* Written by export_vectors from the built-in public test vectors. */\n";
    out << "enum { reference_vector_count = " << test_vectors.size() << ", reference_component_count = " << components
        << ", reference_buffer_size = " << vector_buffer_size << " };\n";
    out << "struct reference_vector {\n"
           "    const unsigned char* component[reference_component_count]; /* n, e, d, p, q, dP, dQ, qInv */\n"
           "    int component_length[reference_component_count];\n"
           "    const unsigned char* stored; int stored_length;\n"
           "};\n";
    out << "static const unsigned char reference_message[] = ";
    c_array(out, test_message);
    out << ";\n";
    // Component i of vector v is v<v>_<i>; its stored ciphertext follows as
    // v<v>_<components>.
    for (std::size_t v = 0; v < test_vectors.size(); ++v) {
        const test_vector& t = test_vectors[v];
        for (std::size_t i = 0; i <= components; ++i) {
            out << "static const unsigned char v" << v << "_" << i << "[] = ";
            c_array(out, i < components ? t.*key_components[i].bytes : t.stored_ciphertext);
            out << ";\n";
        }
    }
    out << "static const struct reference_vector reference_vectors[reference_vector_count] = {\n";
    for (std::size_t v = 0; v < test_vectors.size(); ++v) {
        out << "    {{";
        for (std::size_t i = 0; i < components; ++i) {
            out << (i == 0 ? "" : ", ") << "v" << v << "_" << i;
        }
        out << "}, {";
        for (std::size_t i = 0; i < components; ++i) {
            out << (i == 0 ? "" : ", ") << "sizeof v" << v << "_" << i;
        }
        out << "}, v" << v << "_" << components << ", sizeof v" << v << "_" << components << "},\n";
    }
    out << "};\n";
    return out.good();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: export_vectors OUTPUT_DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = write_bytes(dir + "/message.bin", test_message) && write_c_header(dir + "/reference_vectors.h");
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
        std::fputs("export_vectors: could not write the vectors\n", stderr);
        return 1;
    }
    return 0;
}
