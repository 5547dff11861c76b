/* OpenSSL's libcrypto with one allocation failed in its first call, RSA_new(),
 * which runs the library's own initialisation (OPENSSL_init_crypto). Nothing
 * else runs: the allocator hooks are installed and RSA_new() is called.
 *
 * Build and run:  cc -o reproducer reproducer.c -lcrypto && ./reproducer
 *
 * A library that copes returns a key object or NULL, and this prints one
 * line and exits 0. Otherwise it aborts, crashes, or hangs: after 5 s it
 * prints the stack of the hung call and exits 124. FAIL_AT 0 fails nothing
 * and counts the allocations RSA_new() makes. */
#define OPENSSL_SUPPRESS_DEPRECATED /* RSA_new() is deprecated since 3.0 */
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <execinfo.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#define FAIL_AT 0 /* the allocation to fail, counted from 1 */

static long allocations;

static void* fail_nth_malloc(size_t n, const char* file, int line)
{
    (void)file;
    (void)line;
    if (n == 0 || ++allocations == FAIL_AT)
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
    if (++allocations == FAIL_AT)
        return NULL;
    return realloc(p, n);
}

static void plain_free(void* p, const char* file, int line)
{
    (void)file;
    (void)line;
    free(p);
}

static void on_alarm(int signal_number)
{
    static const char text[] = "hang: RSA_new() has not returned after 5 s; stack, innermost first:\n";
    void* frames[64];
    const int n = backtrace(frames, 64);
    (void)signal_number;
    if (write(STDERR_FILENO, text, sizeof text - 1) < 0)
        _exit(125);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    _exit(124);
}

int main(void)
{
    void* warm[1];
    RSA* key;
    if (!CRYPTO_set_mem_functions(fail_nth_malloc, fail_nth_realloc, plain_free))
        return 2;
    (void)backtrace(warm, 1); /* loads the unwinder now, not in the handler */
    signal(SIGALRM, on_alarm);
    alarm(5);
    key = RSA_new();
    alarm(0);
    printf("RSA_new() returned %s after %ld allocations; allocation %d was to fail\n", key != NULL ? "a key" : "NULL",
           allocations, FAIL_AT);
    RSA_free(key);
    return 0;
}
