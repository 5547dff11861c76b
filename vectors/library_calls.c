/* rsa-oaep-selftest's library calls as a plain C program: its libcrypto
 * calls, in its order, on its three built-in RSA test keys and stored
 * ciphertexts, printing its lines: one per key, "Encryption/decryption
 * successful!", "Vector N passed!", "Encryption failed!" or "Decryption
 * failed!".
 *
 * With FAIL_AT 0, HANG_SECONDS 0 and the machine's configuration it is the
 * plain reference the self-test's cost is measured against (its benchmark).
 * The reproducer of a finding of the self-test's allocation sweep is this
 * program with the vectors, the allocation to fail and the run's
 * configuration written in.
 *
 * Allocator hooks (CRYPTO_set_mem_functions) fail one allocation: the
 * FAIL_AT-th the library makes inside the replay's FAIL_CALL-th library call,
 * both counted from 1 (with FAIL_CALL 0, the FAIL_AT-th of the whole run);
 * FAIL_AT 0 installs no hooks. Counted within its call, the point does not
 * move with the few allocations that random numbers add to or take from
 * earlier calls.
 *
 * Build and run:  cc -funwind-tables -o reproducer reproducer.c -lcrypto && ./reproducer
 *
 * A replay runs under the library configuration and environment of the run
 * it replays (written in below), never under the machine's own.
 *
 * A library that copes with the failure prints three lines and exits 0 or 1.
 * Otherwise it aborts, crashes, or hangs: after HANG_SECONDS (0: no limit) it
 * prints which call has not returned and its stack, and exits 124.
 *
 * These are public test keys, published as known-answer data. Never use them
 * for anything else. */
#define OPENSSL_SUPPRESS_DEPRECATED /* the RSA key calls are deprecated since 3.0 */
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <execinfo.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define FAIL_CALL 0    /* the library call it comes in, counted from 1 */
#define FAIL_AT 0      /* the allocation to fail, counted from 1 */
#define HANG_SECONDS 0 /* the seconds a run may take, 0: no limit */

/* The vectors: the message, then each key's components n, e, d, p, q, dP,
 * dQ, qInv (unsigned big-endian) and its stored ciphertext. */
#include "vector_table.h" /* @VECTORS@ */

/* The library's configuration: the machine's, or the run's in a replay. */
#define use_the_runs_configuration(self) (void)(self) /* @CONFIGURATION@ */

static long calls, call_allocations;
static const char* volatile current_call = "no library call";

/* A library call of the self-test begins, and ends. */
static void begin(const char* name)
{
    current_call = name;
    ++calls;
    call_allocations = 0;
}

static void end(void)
{
    current_call = "no library call";
}

#if FAIL_AT > 0
static long allocations;

static int fails_now(void)
{
    ++allocations;
    ++call_allocations;
    if (FAIL_CALL == 0)
        return allocations == FAIL_AT;
    return calls == FAIL_CALL && call_allocations == FAIL_AT && strcmp(current_call, "no library call") != 0;
}

static void* fail_nth_malloc(size_t n, const char* file, int line)
{
    (void)file;
    (void)line;
    if (n == 0 || fails_now())
        return NULL;
    return malloc(n);
}

static void* fail_nth_realloc(void* p, size_t n, const char* file, int line)
{
    (void)file;
    (void)line;
    if (n == 0) {
        free(p);
        return NULL;
    }
    if (fails_now())
        return NULL;
    return realloc(p, n);
}

static void plain_free(void* p, const char* file, int line)
{
    (void)file;
    (void)line;
    free(p);
}
#endif

#if HANG_SECONDS > 0
static void say(const char* text)
{
    if (write(STDERR_FILENO, text, strlen(text)) < 0)
        _exit(125);
}

static void on_alarm(int signal_number)
{
    void* frames[64];
    const int n = backtrace(frames, 64);
    (void)signal_number;
    say("hang: ");
    say(current_call);
    say(" has not returned; stack, innermost first:\n");
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    _exit(124);
}
#endif

static int is_message(int length, const unsigned char* decrypted)
{
    return length == (int)sizeof message && memcmp(decrypted, message, sizeof message) == 0;
}

/* Puts vector v's key into `key`: the eight components converted in order
 * (the first that fails ends it), then the three setters, each taking its
 * components only when it succeeds; what no setter took is freed here, the
 * last first. Copies the stored ciphertext once the key is whole. */
static int install(const struct vector* v, RSA* key, unsigned char* stored)
{
    BIGNUM* bn[component_count];
    int i, converted = 0, taken = 0;
    for (i = 0; i < component_count; ++i) {
        begin("BN_bin2bn");
        bn[i] = BN_bin2bn(v->component[i], v->length[i], NULL);
        end();
        if (bn[i] == NULL)
            break;
        converted = i + 1;
    }
    if (converted == component_count) {
        int ok;
        begin("RSA_set0_key");
        ok = RSA_set0_key(key, bn[0], bn[1], bn[2]) == 1;
        end();
        if (ok) {
            taken = 3;
            begin("RSA_set0_factors");
            ok = RSA_set0_factors(key, bn[3], bn[4]) == 1;
            end();
        }
        if (ok && taken == 3) {
            taken = 5;
            begin("RSA_set0_crt_params");
            ok = RSA_set0_crt_params(key, bn[5], bn[6], bn[7]) == 1;
            end();
        }
        if (ok && taken == 5)
            taken = 8;
    }
    for (i = converted - 1; i >= taken; --i)
        BN_free(bn[i]);
    if (taken < component_count)
        return 0;
    memcpy(stored, v->stored, (size_t)v->stored_length);
    return v->stored_length;
}

/* One vector in a fresh key; the buffers are shared by all three and never
 * cleared. Returns its line, which stays until the next vector's. */
static const char* check(const struct vector* v, RSA* key, unsigned char* stored, unsigned char* decrypted,
                         unsigned char* fresh, int index)
{
    int n, m;
    const int stored_length = install(v, key, stored);
    if (stored_length <= 0)
        return "Encryption failed!";
    begin("RSA_public_encrypt");
    n = RSA_public_encrypt((int)sizeof message, message, fresh, key, RSA_PKCS1_OAEP_PADDING);
    end();
    if (n != stored_length)
        return "Encryption failed!";
    begin("RSA_private_decrypt");
    m = RSA_private_decrypt(n, fresh, decrypted, key, RSA_PKCS1_OAEP_PADDING);
    end();
    if (!is_message(m, decrypted))
        return "Decryption failed!";
    if (memcmp(fresh, stored, (size_t)stored_length) == 0) {
        static char passed[32];
        sprintf(passed, "Vector %d passed!", index);
        return passed;
    }
    begin("RSA_private_decrypt");
    m = RSA_private_decrypt(stored_length, stored, decrypted, key, RSA_PKCS1_OAEP_PADDING);
    end();
    return is_message(m, decrypted) ? "Encryption/decryption successful!" : "Decryption failed!";
}

int main(int argc, char** argv)
{
    static unsigned char stored[buffer_size], decrypted[buffer_size], fresh[buffer_size];
    int index, failed = 0;
#if HANG_SECONDS > 0
    void* warm[1];
#endif
    (void)argc;
    use_the_runs_configuration(argv[0]);
#if FAIL_AT > 0
    if (!CRYPTO_set_mem_functions(fail_nth_malloc, fail_nth_realloc, plain_free)) {
        fputs("the allocator hooks could not be installed\n", stderr);
        return 2;
    }
#endif
#if HANG_SECONDS > 0
    (void)backtrace(warm, 1); /* loads the unwinder now, not in the handler */
    signal(SIGALRM, on_alarm);
    alarm(HANG_SECONDS);
#endif
    for (index = 0; index < vector_count; ++index) {
        const char* line = "Encryption failed!";
        RSA* key;
        begin("RSA_new");
        key = RSA_new();
        end();
        if (key != NULL)
            line = check(&vectors[index], key, stored, decrypted, fresh, index);
        puts(line);
        fflush(stdout);
        if (strcmp(line, "Encryption failed!") == 0 || strcmp(line, "Decryption failed!") == 0)
            failed = 1;
        if (key != NULL) {
            begin("RSA_free");
            RSA_free(key);
            end();
        }
    }
#if HANG_SECONDS > 0
    alarm(0);
#endif
    return failed;
}
