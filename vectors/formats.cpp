/*
 * Turns test vectors into text, either as C source with a table of byte arrays or as one JSON
 * object. Both forms walk key_components for the names and order of a key's parts, so a change
 * there reaches both outputs. The functions only build and return strings; writing them to a file
 * is left to the caller.
 */
#include "formats.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace vector_formats {

// Twelve bytes go on a line, so the thirteenth starts a second one. The comma after the last byte
// is allowed in a C initialiser.
std::string c_initialiser(std::span<const unsigned char> bytes)
{
    std::string s = "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::array<char, 8> hex{};
        std::snprintf(hex.data(), hex.size(), "0x%02x,", static_cast<unsigned>(bytes[i]));
        s += (i % 12 == 0 ? "\n    " : " ") + std::string(hex.data());
    }
    return s + "\n}";
}

// Component names become part of C identifiers, such as vector0_ followed by the name, so they
// must be made of characters valid there.
std::string c_table(std::span<const test_vector> vectors)
{
    // Enumerators, because C accepts them as array sizes at file scope, where a const int would
    // not do.
    std::string s = "enum { vector_count = " + std::to_string(vectors.size()) +
                    ", component_count = " + std::to_string(key_components.size()) +
                    ", buffer_size = " + std::to_string(vector_buffer_size) + " };\n";
    s += "static const unsigned char message[" + std::to_string(test_message.size()) +
         "] = " + c_initialiser(test_message) + ";\n";
    // The arrays come before the table, which refers to them by name and takes their sizes with
    // sizeof.
    for (std::size_t v = 0; v < vectors.size(); ++v) {
        for (const key_component& c : key_components) {
            s += "static const unsigned char vector" + std::to_string(v) + "_" + c.name +
                 "[] = " + c_initialiser(vectors[v].*c.bytes) + ";\n";
        }
        s += "static const unsigned char vector" + std::to_string(v) +
             "_stored[] = " + c_initialiser(vectors[v].stored_ciphertext) + ";\n";
    }
    s += "static const struct vector {\n"
         "    const unsigned char* component[component_count];\n"
         "    int length[component_count];\n"
         "    const unsigned char* stored;\n"
         "    int stored_length;\n"
         "} vectors[vector_count] = {\n";
    for (std::size_t v = 0; v < vectors.size(); ++v) {
        const std::string name = "vector" + std::to_string(v) + "_";
        std::string components;
        std::string lengths;
        for (const key_component& c : key_components) {
            components += (components.empty() ? "" : ", ") + name + c.name;
            lengths += (lengths.empty() ? "" : ", ") + ("(int)sizeof " + name) + c.name;
        }
        s.append("    {{").append(components).append("},\n     {").append(lengths).append("},\n     ");
        s.append(name).append("stored, (int)sizeof ").append(name).append("stored},\n");
    }
    // Ends without a newline; a caller that wants one adds it, whereas json() ends with its own.
    return s + "};";
}

namespace {

// Two digits for each byte, so 0x0a becomes 0a and leading zero bytes survive. The name is not
// escaped and must contain no quote or backslash.
std::string hex_member(const char* name, std::span<const unsigned char> bytes)
{
    constexpr std::string_view digits = "0123456789abcdef";
    std::string s = std::string("\"") + name + "\": \"";
    for (const unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s + '"';
}

}  // namespace

std::string json(std::span<const test_vector> vectors, std::span<const unsigned char> oaep_seed)
{
    std::string s =
        "{" + hex_member("message", test_message) + ", " + hex_member("oaep_seed", oaep_seed) + ", \"vectors\": [";
    // Empty for the first vector only, since JSON allows no comma after the last element.
    const char* separator = "";
    for (const test_vector& v : vectors) {
        s += separator;
        s += "{";
        separator = ", ";
        for (const key_component& c : key_components) {
            // The comma can follow every component because stored_ciphertext always comes after
            // them.
            s += hex_member(c.name, v.*c.bytes) + ", ";
        }
        s += hex_member("stored_ciphertext", v.stored_ciphertext) + "}";
    }
    return s + "]}\n";
}

}  // namespace vector_formats
