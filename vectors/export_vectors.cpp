// Writes the built-in vectors, the test message and the recipe's OAEP seed
// as JSON (hex strings), for the cross-checks in languages that cannot
// include the data file. Built and run at build time; public test keys.
//
// Usage: crosscheck_export OUTPUT_FILE

#include "builtin_vectors_data.h"
#include "vector_recipe.h"

#include <cstdio>
#include <fstream>
#include <span>
#include <string_view>

namespace {

void hex(std::ostream& out, const char* name, std::span<const unsigned char> bytes)
{
    constexpr std::string_view digits = "0123456789abcdef";
    out << '"' << name << "\": \"";
    for (const unsigned char b : bytes) {
        out << digits[b >> 4] << digits[b & 15];
    }
    out << '"';
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: crosscheck_export OUTPUT_FILE\n", stderr);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::trunc);
    out << "{";
    hex(out, "message", test_message);
    out << ", ";
    hex(out, "oaep_seed", vector_recipe::oaep_seed);
    out << ", \"vectors\": [";
    const char* separator = "";
    for (const test_vector& v : test_vectors) {
        out << separator << "{";
        separator = ", ";
        for (const key_component& c : key_components) {
            hex(out, c.name, v.*c.bytes);
            out << ", ";
        }
        hex(out, "stored_ciphertext", v.stored_ciphertext);
        out << "}";
    }
    out << "]}\n";
    if (!out.good()) {
        std::fprintf(stderr, "crosscheck_export: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
