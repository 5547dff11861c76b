// Per vector: the whole cycle the self-test runs (key object created, vector
// installed, encryption, decryption of the fresh and of the stored
// ciphertext, key freed), and the installation alone.

#include "builtin_vectors.h"
#include "libcrypto_ptr.h"

#include <openssl/rsa.h>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace {

// Times two loops with Google Benchmark, each given a vector's index as its argument. Both build
// and free a key on every pass, so whole_cycle minus installation roughly leaves the three RSA
// operations.
constexpr int message_length = static_cast<int>(test_message.size());

void whole_cycle(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    std::array<unsigned char, vector_buffer_size> stored{};
    std::array<unsigned char, vector_buffer_size> fresh{};
    std::array<unsigned char, vector_buffer_size> decrypted{};
    for (auto _ : state) {
        // Made anew on each pass because install_test_vector expects a key without components;
        // freeing it at the end of the pass is timed too.
        const rsa_ptr key{RSA_new()};
        const int length = install_test_vector(index, key.get(), stored.data());
        const int n =
            RSA_public_encrypt(message_length, test_message.data(), fresh.data(), key.get(), RSA_PKCS1_OAEP_PADDING);
        const int m1 = RSA_private_decrypt(n, fresh.data(), decrypted.data(), key.get(), RSA_PKCS1_OAEP_PADDING);
        const int m2 = RSA_private_decrypt(length, stored.data(), decrypted.data(), key.get(), RSA_PKCS1_OAEP_PADDING);
        // Compares lengths only: for vector 0, with 512 bits, n and length are 64 and both
        // decryptions return 8.
        if (n != length || m1 != message_length || m2 != message_length) {
            state.SkipWithError("the library failed the vector");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(decrypted);
    }
}

void installation(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    std::array<unsigned char, vector_buffer_size> stored{};
    for (auto _ : state) {
        const rsa_ptr key{RSA_new()};
        benchmark::DoNotOptimize(install_test_vector(index, key.get(), stored.data()));
    }
}

// DenseRange includes both ends, giving indexes 0, 1 and 2; keep it in step with
// test_vector_count.
BENCHMARK(whole_cycle)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(installation)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
