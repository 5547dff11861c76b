// Linked into a test copy of the self-test with
// --wrap=<install_test_vector>: after the real installer has run, flips the
// low bit of one byte of one vector's stored ciphertext, as a corrupted
// vector would have it. ALTER_VECTOR=v picks the vector, ALTER_BYTE=i the
// byte (counted from 0). Without ALTER_VECTOR nothing changes.

#include <openssl/rsa.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

int number(const char* text)
{
    int value = 0;
    if (std::from_chars(text, text + std::strlen(text), value).ec != std::errc{}) {
        std::abort();
    }
    return value;
}

}  // namespace

extern "C" {

// install_test_vector(int, RSA*, unsigned char*) as the linker names it; the
// prefixes are the ones --wrap gives, reserved or not.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __real__Z19install_test_vectoriP6rsa_stPh(int index, RSA* key, unsigned char* stored_ciphertext);

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __wrap__Z19install_test_vectoriP6rsa_stPh(int index, RSA* key, unsigned char* stored_ciphertext)
{
    const int length = __real__Z19install_test_vectoriP6rsa_stPh(index, key, stored_ciphertext);
    const char* vector = std::getenv("ALTER_VECTOR");
    const char* byte = std::getenv("ALTER_BYTE");
    if (vector != nullptr && byte != nullptr && number(vector) == index) {
        const int at = number(byte);
        if (at < 0 || at >= length) {
            std::abort();
        }
        stored_ciphertext[at] ^= 0x01U;
    }
    return length;
}

}  // extern "C"
