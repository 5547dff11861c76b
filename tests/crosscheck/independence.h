// What shows that a cross-check's implementation did its own RSA, and not
// libcrypto behind its back: which libcrypto files the process maps, and
// how many calls reached libcrypto's RSA encryption and decryption entry
// points or its hash functions. Those calls are counted by tripwires this
// executable exports under libcrypto's own names, so that the dynamic
// linker binds every library's calls to them first; each forwards to the
// real function.
#pragma once

#include <string>
#include <vector>

namespace independence {

// The libcrypto files (libcrypto.so.*, OpenSSL's or BoringSSL's) mapped
// into this process.
std::vector<std::string> mapped_libcrypto();

// Calls that reached libcrypto's RSA_public_encrypt, RSA_private_decrypt,
// RSA_private_encrypt, RSA_public_decrypt, EVP_PKEY_encrypt,
// EVP_PKEY_decrypt, or a hash function (EVP_DigestInit, _ex, _ex2,
// EVP_Digest, SHA1_Init, SHA1) since the process started.
int libcrypto_rsa_calls();

// Whether the process's symbol lookup finds the tripwires before
// libcrypto's functions (the executable exports them).
bool tripwires_bound();

// Empty when nothing of libcrypto did RSA here: no libcrypto is mapped, or
// one is (another library depends on it) but the tripwires are bound and
// saw no call. Otherwise what was found.
std::string libcrypto_did_rsa();

}  // namespace independence
