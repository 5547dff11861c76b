/*
 * Counts calls into libcrypto by defining functions under its own names, and turns that count into
 * a verdict on the whole process. A call first raises a shared counter, then goes on to the next
 * definition of the same name in the lookup order, so the caller still gets its real result. A
 * count of zero proves something only if the dynamic linker really leads callers here. The verdict
 * therefore also reads the process's memory map for libcrypto and, where it is mapped, compares
 * what symbol lookup finds with the addresses of the functions defined here.
 */
#include "independence.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <fstream>
#include <sstream>

namespace {

// Shared by all the tripwires and never reset, so one counted call makes each later check in the
// same process fail too. Atomic, since calls may come from more than one thread.
std::atomic<int> calls{0};

// RTLD_NEXT starts the search after the object that holds this code. RTLD_DEFAULT could find the
// tripwire itself, which would then call itself without end. The result is null when no later
// object defines the name.
template <typename F> F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using rsa_fn = int (*)(int, const unsigned char*, unsigned char*, void*, int);
using evp_fn = int (*)(void*, unsigned char*, std::size_t*, const unsigned char*, std::size_t);

}  // namespace

// The tripwires, with libcrypto's signatures (key and context pointers as
// void*: nothing here looks into them).
#define RSA_TRIPWIRE(name)                                                                                             \
    extern "C" int name(int flen, const unsigned char* from, unsigned char* to, void* rsa, int padding)                \
    {                                                                                                                  \
        ++calls;                                                                                                       \
        static const rsa_fn forward = real<rsa_fn>(#name);                                                             \
        return forward == nullptr ? -1 : forward(flen, from, to, rsa, padding);                                        \
    }
// Counts before it looks up the real function, so a call is recorded even when there is nothing to
// forward to. The lookup runs once, on the first call, and -1 is a failure to callers of these
// functions.
#define EVP_TRIPWIRE(name)                                                                                             \
    extern "C" int name(void* ctx, unsigned char* out, std::size_t* outlen, const unsigned char* in,                   \
                        std::size_t inlen)                                                                             \
    {                                                                                                                  \
        ++calls;                                                                                                       \
        static const evp_fn forward = real<evp_fn>(#name);                                                             \
        return forward == nullptr ? -1 : forward(ctx, out, outlen, in, inlen);                                         \
    }

// Here params is the parenthesised parameter list and args the same names without types, so one
// macro serves signatures of different lengths. With no real function, the empty braces give 0 for
// an int result and null for SHA1's pointer, both of which mean failure.
#define DIGEST_TRIPWIRE(result, name, params, args)                                                                    \
    extern "C" result name params                                                                                      \
    {                                                                                                                  \
        ++calls;                                                                                                       \
        using fn = result(*) params; /* NOLINT(bugprone-macro-parentheses): a type */                                  \
        static const fn forward = real<fn>(#name);                                                                     \
        if (forward == nullptr) {                                                                                      \
            return {};                                                                                                 \
        }                                                                                                              \
        return forward args;                                                                                           \
    }

// tripwires_bound() lists these functions again by hand; one added here needs an entry there as
// well, or its binding goes unchecked.
RSA_TRIPWIRE(RSA_public_encrypt)
RSA_TRIPWIRE(RSA_private_decrypt)
RSA_TRIPWIRE(RSA_private_encrypt)
RSA_TRIPWIRE(RSA_public_decrypt)
EVP_TRIPWIRE(EVP_PKEY_encrypt)
EVP_TRIPWIRE(EVP_PKEY_decrypt)
// And the hash functions OAEP would take from OpenSSL.
DIGEST_TRIPWIRE(int, EVP_DigestInit, (void* ctx, const void* type), (ctx, type))
DIGEST_TRIPWIRE(int, EVP_DigestInit_ex, (void* ctx, const void* type, void* engine), (ctx, type, engine))
DIGEST_TRIPWIRE(int, EVP_DigestInit_ex2, (void* ctx, const void* type, const void* params), (ctx, type, params))
DIGEST_TRIPWIRE(int, EVP_Digest,
                (const void* data, std::size_t count, unsigned char* md, unsigned int* size, const void* type,
                 void* engine),
                (data, count, md, size, type, engine))
DIGEST_TRIPWIRE(int, SHA1_Init, (void* c), (c))
DIGEST_TRIPWIRE(unsigned char*, SHA1, (const unsigned char* d, std::size_t n, unsigned char* md), (d, n, md))

namespace independence {

std::vector<std::string> mapped_libcrypto()
{
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // The 12 characters after the last slash are compared, so libcrypto.so.3 and
        // libcrypto.so.1.1 both match, whatever their directory. Lines without a path, such as
        // those of anonymous memory, have no slash and are passed over.
        const std::size_t slash = line.rfind('/');
        if (slash == std::string::npos || line.compare(slash + 1, 12, "libcrypto.so") != 0) {
            continue;
        }
        // The address, permission, offset, device and inode fields hold no slash, so the first one
        // starts the path. A library is usually mapped in several pieces, one line each, hence the
        // search for duplicates.
        const std::string path = line.substr(line.find('/'));
        if (std::find(found.begin(), found.end(), path) == found.end()) {
            found.push_back(path);
        }
    }
    return found;
}

int libcrypto_rsa_calls()
{
    return calls.load();
}

bool tripwires_bound()
{
    const std::array<std::pair<const char*, void*>, 12> wires = {{
        {"RSA_public_encrypt", reinterpret_cast<void*>(&RSA_public_encrypt)},
        {"RSA_private_decrypt", reinterpret_cast<void*>(&RSA_private_decrypt)},
        {"RSA_private_encrypt", reinterpret_cast<void*>(&RSA_private_encrypt)},
        {"RSA_public_decrypt", reinterpret_cast<void*>(&RSA_public_decrypt)},
        {"EVP_PKEY_encrypt", reinterpret_cast<void*>(&EVP_PKEY_encrypt)},
        {"EVP_PKEY_decrypt", reinterpret_cast<void*>(&EVP_PKEY_decrypt)},
        {"EVP_DigestInit", reinterpret_cast<void*>(&EVP_DigestInit)},
        {"EVP_DigestInit_ex", reinterpret_cast<void*>(&EVP_DigestInit_ex)},
        {"EVP_DigestInit_ex2", reinterpret_cast<void*>(&EVP_DigestInit_ex2)},
        {"EVP_Digest", reinterpret_cast<void*>(&EVP_Digest)},
        {"SHA1_Init", reinterpret_cast<void*>(&SHA1_Init)},
        {"SHA1", reinterpret_cast<void*>(&SHA1)},
    }};
    // A tripwire missing from the executable's dynamic symbols makes the lookup give libcrypto's
    // address or null; neither equals the one listed, and a single mismatch is enough for false.
    return std::all_of(wires.begin(), wires.end(),
                       [](const auto& wire) { return dlsym(RTLD_DEFAULT, wire.first) == wire.second; });
}

std::string libcrypto_did_rsa()
{
    std::ostringstream found;
    if (libcrypto_rsa_calls() != 0) {
        found << libcrypto_rsa_calls() << " call(s) reached libcrypto's RSA or hash entry points";
    }
    const std::vector<std::string> mapped = mapped_libcrypto();
    // The binding matters only with a libcrypto mapped, since otherwise there is nothing to call.
    // The first test also guarantees that mapped.front() exists.
    if (!mapped.empty() && !tripwires_bound()) {
        // The separator appears only after a call count, so both findings read as "2 call(s) ...;
        // libcrypto is mapped ...".
        found << (found.tellp() > 0 ? "; " : "") << "libcrypto is mapped (" << mapped.front()
              << ") and the tripwires on its RSA and hash entry points are not the ones the process finds";
    }
    return found.str();
}

}  // namespace independence
