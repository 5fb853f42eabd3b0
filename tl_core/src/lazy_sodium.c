/* The crypto library, loaded on first use. An everyday start opens no keyed
 * document and seals, signs or draws nothing at random, yet loading and
 * initialising the library at start held about 0.2 MiB of its pages. Each
 * function here has the library's own signature; the first call loads the
 * library, initialises it once and finds its functions. Where it cannot be
 * loaded, a function that can report a failure does so as the library
 * does, zeroing still zeroes, and one that cannot report it (random bytes,
 * a hex text) stops the process rather than return what was not made. */
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The stubs stay inside the program or module that links them: one the
 * program exported would stand in for the library's own calls between its
 * functions once it is loaded, and call back into the load under way. */
#define SODIUM_STATIC
#pragma GCC visibility push(hidden)
#include <sodium.h>

/* The one list of functions to be loaded, expanded into pointer fields and into lookups. Each name
   also needs a forwarding function below, and a forwarding function needs its name here. If the
   loaded library lacks even one of them, the whole set counts as unavailable, so a call never
   finds the library half usable. */
#define TL_SODIUM_FUNCTIONS(X)                                                                               \
    X(crypto_aead_xchacha20poly1305_ietf_decrypt)                                                            \
    X(crypto_aead_xchacha20poly1305_ietf_encrypt)                                                            \
    X(crypto_auth)                                                                                           \
    X(crypto_auth_hmacsha256)                                                                                \
    X(crypto_auth_hmacsha512_final)                                                                          \
    X(crypto_auth_hmacsha512_init)                                                                           \
    X(crypto_auth_hmacsha512_update)                                                                         \
    X(crypto_auth_verify)                                                                                    \
    X(crypto_box_keypair)                                                                                    \
    X(crypto_box_seal)                                                                                       \
    X(crypto_box_seal_open)                                                                                  \
    X(crypto_box_seed_keypair)                                                                               \
    X(crypto_generichash)                                                                                    \
    X(crypto_hash_sha256)                                                                                    \
    X(crypto_pwhash)                                                                                         \
    X(crypto_scalarmult_base)                                                                                \
    X(crypto_sign_detached)                                                                                  \
    X(crypto_sign_keypair)                                                                                   \
    X(crypto_sign_seed_keypair)                                                                              \
    X(crypto_sign_verify_detached)                                                                           \
    X(randombytes_buf)                                                                                       \
    X(randombytes_uniform)                                                                                   \
    X(sodium_bin2hex)                                                                                        \
    X(sodium_free)                                                                                           \
    X(sodium_init)                                                                                           \
    X(sodium_malloc)                                                                                         \
    X(sodium_memcmp)                                                                                         \
    X(sodium_memzero)                                                                                        \
    X(sodium_mprotect_readonly)

/* One pointer per listed function. tl_sodium_load fills them, and they may be called only after
   tl_sodium_available has returned nonzero; after a failed load some or all of them can be null. */
static struct {
#define TL_FIELD(name) __typeof__(&name) name;
    /* The field types come from the declarations in sodium.h, so a forwarding function that passes
       its arguments in the wrong number or of incompatible types is caught by the compiler. */
    TL_SODIUM_FUNCTIONS(TL_FIELD)
#undef TL_FIELD
} tl_sodium;

/* Threads that make their first call together wait here until one of them has finished both
   loading and initialising. */
static pthread_once_t tl_sodium_once = PTHREAD_ONCE_INIT;
/* Becomes 1 only after the library was opened, each function was found and initialisation
   succeeded. It is written in the once routine and read after pthread_once, so it needs no lock of
   its own. */
static int tl_sodium_ready = 0;

/* Runs once per process and leaves tl_sodium_ready at 0 on failure, which is then final, as
   pthread_once does not try again. sodium_init returns 0 the first time, 1 if the library was
   initialised already and a negative number on failure, hence the test for zero or more. That test
   comes after the one for complete, so a missing sodium_init is not called through a null pointer. */
static void tl_sodium_load(void)
{
    /* RTLD_NOW makes an unresolved symbol fail at this point, where it can be reported, and not at
       a later call. The handle stays open because the pointers are used until the process ends. */
    void *library = dlopen(TL_SODIUM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    int complete = 1;
/* The name is turned into a string as it stands, since the library exports its functions under the
   names used in its header. Once a lookup has failed, complete stays 0 whatever the later ones
   find. */
#define TL_RESOLVE(name)                                                                                     \
    tl_sodium.name = (__typeof__(&name))dlsym(library, #name);                                               \
    complete = complete && tl_sodium.name != NULL;
    /* From here on the library's functions must be reached through tl_sodium. Calling one of the
       forwarding functions inside this routine would enter pthread_once again on the same control
       while it is still running, and the thread would wait for itself. */
    TL_SODIUM_FUNCTIONS(TL_RESOLVE)
#undef TL_RESOLVE
    /* Initialised before any of its functions runs, whichever comes first. */
    tl_sodium_ready = complete && tl_sodium.sodium_init() >= 0;
}

/* Unlike a loader that stops the process, this only reports the outcome, and each caller decides
   what a missing library means for its own result. */
static int tl_sodium_available(void)
{
    pthread_once(&tl_sodium_once, tl_sodium_load);
    return tl_sodium_ready;
}

/* One stub of a function with a result: its type, name, parameters, the
 * arguments passed on, and what it does when the library is missing. */
#define TL_STUB(type, name, params, args, missing)                                                           \
    type name params                                                                                         \
    {                                                                                                        \
        if (!tl_sodium_available())                                                                          \
            missing;                                                                                         \
        return tl_sodium.name args;                                                                          \
    }
/* Written without a semicolon because TL_STUB adds one after its last argument. That argument must
   leave the function, by a return or by abort, or the call through a null pointer would follow. */
#define TL_FAILS return -1

/* Parameters and arguments each stand in parentheses, so their commas don't split the macro's
   arguments. With the library missing, -1 reads as a failed decryption, a rejected signature or,
   for sodium_memcmp, as unequal, so nothing passes a check by default. Output buffers and lengths
   are then left untouched, and callers must look at the result before using them.
   randombytes_uniform aborts since any number would look like a real draw. sodium_init returns 1
   even to its first caller, because loading has already initialised the library; test it for being
   negative, not for being nonzero. */
TL_STUB(int, crypto_aead_xchacha20poly1305_ietf_decrypt,
    (unsigned char *m, unsigned long long *mlen_p, unsigned char *nsec, const unsigned char *c,
        unsigned long long clen, const unsigned char *ad, unsigned long long adlen, const unsigned char *npub,
        const unsigned char *k),
    (m, mlen_p, nsec, c, clen, ad, adlen, npub, k), TL_FAILS)
TL_STUB(int, crypto_aead_xchacha20poly1305_ietf_encrypt,
    (unsigned char *c, unsigned long long *clen_p, const unsigned char *m, unsigned long long mlen,
        const unsigned char *ad, unsigned long long adlen, const unsigned char *nsec,
        const unsigned char *npub, const unsigned char *k),
    (c, clen_p, m, mlen, ad, adlen, nsec, npub, k), TL_FAILS)
TL_STUB(int, crypto_auth,
    (unsigned char *out, const unsigned char *in, unsigned long long inlen, const unsigned char *k),
    (out, in, inlen, k), TL_FAILS)
TL_STUB(int, crypto_auth_hmacsha256,
    (unsigned char *out, const unsigned char *in, unsigned long long inlen, const unsigned char *k),
    (out, in, inlen, k), TL_FAILS)
TL_STUB(int, crypto_auth_hmacsha512_final, (crypto_auth_hmacsha512_state * state, unsigned char *out),
    (state, out), TL_FAILS)
TL_STUB(int, crypto_auth_hmacsha512_init,
    (crypto_auth_hmacsha512_state * state, const unsigned char *key, size_t keylen), (state, key, keylen),
    TL_FAILS)
TL_STUB(int, crypto_auth_hmacsha512_update,
    (crypto_auth_hmacsha512_state * state, const unsigned char *in, unsigned long long inlen),
    (state, in, inlen), TL_FAILS)
TL_STUB(int, crypto_auth_verify,
    (const unsigned char *h, const unsigned char *in, unsigned long long inlen, const unsigned char *k),
    (h, in, inlen, k), TL_FAILS)
TL_STUB(int, crypto_box_keypair, (unsigned char *pk, unsigned char *sk), (pk, sk), TL_FAILS)
TL_STUB(int, crypto_box_seal,
    (unsigned char *c, const unsigned char *m, unsigned long long mlen, const unsigned char *pk),
    (c, m, mlen, pk), TL_FAILS)
TL_STUB(int, crypto_box_seal_open,
    (unsigned char *m, const unsigned char *c, unsigned long long clen, const unsigned char *pk,
        const unsigned char *sk),
    (m, c, clen, pk, sk), TL_FAILS)
TL_STUB(int, crypto_box_seed_keypair, (unsigned char *pk, unsigned char *sk, const unsigned char *seed),
    (pk, sk, seed), TL_FAILS)
TL_STUB(int, crypto_generichash,
    (unsigned char *out, size_t outlen, const unsigned char *in, unsigned long long inlen,
        const unsigned char *key, size_t keylen),
    (out, outlen, in, inlen, key, keylen), TL_FAILS)
TL_STUB(int, crypto_hash_sha256, (unsigned char *out, const unsigned char *in, unsigned long long inlen),
    (out, in, inlen), TL_FAILS)
TL_STUB(int, crypto_pwhash,
    (unsigned char *const out, unsigned long long outlen, const char *const passwd,
        unsigned long long passwdlen, const unsigned char *const salt, unsigned long long opslimit,
        size_t memlimit, int alg),
    (out, outlen, passwd, passwdlen, salt, opslimit, memlimit, alg), TL_FAILS)
TL_STUB(int, crypto_scalarmult_base, (unsigned char *q, const unsigned char *n), (q, n), TL_FAILS)
TL_STUB(int, crypto_sign_detached,
    (unsigned char *sig, unsigned long long *siglen_p, const unsigned char *m, unsigned long long mlen,
        const unsigned char *sk),
    (sig, siglen_p, m, mlen, sk), TL_FAILS)
TL_STUB(int, crypto_sign_keypair, (unsigned char *pk, unsigned char *sk), (pk, sk), TL_FAILS)
TL_STUB(int, crypto_sign_seed_keypair, (unsigned char *pk, unsigned char *sk, const unsigned char *seed),
    (pk, sk, seed), TL_FAILS)
TL_STUB(int, crypto_sign_verify_detached,
    (const unsigned char *sig, const unsigned char *m, unsigned long long mlen, const unsigned char *pk),
    (sig, m, mlen, pk), TL_FAILS)
TL_STUB(uint32_t, randombytes_uniform, (const uint32_t upper_bound), (upper_bound), abort())
TL_STUB(char *, sodium_bin2hex,
    (char *const hex, const size_t hex_maxlen, const unsigned char *const bin, const size_t bin_len),
    (hex, hex_maxlen, bin, bin_len), abort())
TL_STUB(int, sodium_init, (void), (), TL_FAILS)
TL_STUB(void *, sodium_malloc, (const size_t size), (size), return NULL)
TL_STUB(
    int, sodium_memcmp, (const void *const b1_, const void *const b2_, size_t len), (b1_, b2_, len), TL_FAILS)
TL_STUB(int, sodium_mprotect_readonly, (void *ptr), (ptr), TL_FAILS)

void randombytes_buf(void *const buf, const size_t size)
{
    /* Written out by hand since TL_STUB returns a value and this function has none. Returning
       quietly would leave the buffer's old contents to be taken for a random key or nonce. */
    if (!tl_sodium_available())
        abort();
    tl_sodium.randombytes_buf(buf, size);
}

/* When the library is missing, sodium_malloc has returned null, so doing nothing leaks nothing.
   Being asked to free a pointer still triggers the first load, even if that pointer is null. */
void sodium_free(void *ptr)
{
    /* Nothing came from the library's allocator if it could not be loaded. */
    if (tl_sodium_available())
        tl_sodium.sodium_free(ptr);
}

/* Callers rely on this to wipe secrets, so it has to work in either case and has no failure to
   report. Used as the first call, it loads the whole library just to clear a buffer. */
void sodium_memzero(void *const pnt, const size_t len)
{
    if (!tl_sodium_available()) {
        /* A plain memset could be removed by the compiler when the buffer isn't read again;
           explicit_bzero is guaranteed to stay. */
        explicit_bzero(pnt, len);
        return;
    }
    /* With the library present its own routine does the wiping, and it too is built not to be
       optimised away. */
    tl_sodium.sodium_memzero(pnt, len);
}

#pragma GCC visibility pop
