// Linked into a test copy of the self-test with
// --wrap=<install_test_vector>: after the real installer has run, flips the
// low bit of one byte of one vector's stored ciphertext, as a corrupted
// vector would have it. ALTER_VECTOR=v picks the vector, ALTER_BYTE=i the
// byte (counted from 0). Without ALTER_VECTOR nothing changes.

#include <openssl/rsa.h>

#include <cstdlib>

extern "C" {

// install_test_vector(int, RSA*, unsigned char*) as the linker names it.
int __real__Z19install_test_vectoriP6rsa_stPh(int index, RSA* key, unsigned char* stored_ciphertext);

int __wrap__Z19install_test_vectoriP6rsa_stPh(int index, RSA* key, unsigned char* stored_ciphertext)
{
    const int length = __real__Z19install_test_vectoriP6rsa_stPh(index, key, stored_ciphertext);
    const char* vector = std::getenv("ALTER_VECTOR");
    const char* byte = std::getenv("ALTER_BYTE");
    if (vector != nullptr && byte != nullptr && std::atoi(vector) == index) {
        const int at = std::atoi(byte);
        if (at < 0 || at >= length) {
            std::abort();
        }
        stored_ciphertext[at] ^= 0x01U;
    }
    return length;
}

}  // extern "C"
