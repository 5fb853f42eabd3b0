/* The crypto library SQLCipher calls, loaded on first use. Only a keyed
 * document reaches these functions, and loading the library at start cost
 * every start about 4 ms and its pages in memory. Each function here has
 * the library's own signature; it finds the library's function once and
 * calls it. Where the library cannot be loaded, each one answers as the
 * library does on a failure, so a keyed open fails and nothing else. */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>

/* Every library function used here is named once in this list, and the list is expanded twice:
   into the pointer fields of tl_crypto and into the lookups of tl_crypto_load. The exported
   functions below carry the library's own names, so callers link to them unchanged. Each first
   asks tl_crypto_available, which runs the load on the first call from any thread, then calls
   through its pointer or gives its fallback. A new wrapper needs its name here as well, or it has
   no pointer to call. */
#define TL_CRYPTO_FUNCTIONS(X)                                                                               \
    X(ERR_error_string)                                                                                      \
    X(ERR_get_error)                                                                                         \
    X(EVP_CIPHER_CTX_free)                                                                                   \
    X(EVP_CIPHER_CTX_new)                                                                                    \
    X(EVP_CIPHER_CTX_set_padding)                                                                            \
    X(EVP_CIPHER_get_block_size)                                                                             \
    X(EVP_CIPHER_get_iv_length)                                                                              \
    X(EVP_CIPHER_get_key_length)                                                                             \
    X(EVP_CIPHER_get_nid)                                                                                    \
    X(EVP_CipherFinal_ex)                                                                                    \
    X(EVP_CipherInit_ex)                                                                                     \
    X(EVP_CipherUpdate)                                                                                      \
    X(EVP_MAC_CTX_free)                                                                                      \
    X(EVP_MAC_CTX_new)                                                                                       \
    X(EVP_MAC_fetch)                                                                                         \
    X(EVP_MAC_final)                                                                                         \
    X(EVP_MAC_free)                                                                                          \
    X(EVP_MAC_init)                                                                                          \
    X(EVP_MAC_update)                                                                                        \
    X(EVP_Digest)                                                                                            \
    X(EVP_DigestFinal_ex)                                                                                    \
    X(EVP_DigestInit_ex)                                                                                     \
    X(EVP_DigestUpdate)                                                                                      \
    X(EVP_MD_CTX_free)                                                                                       \
    X(EVP_MD_CTX_new)                                                                                        \
    X(EVP_MD_get_size)                                                                                       \
    X(EVP_aes_256_cbc)                                                                                       \
    X(EVP_aes_256_ecb)                                                                                       \
    X(EVP_sha1)                                                                                              \
    X(EVP_sha256)                                                                                            \
    X(EVP_sha512)                                                                                            \
    X(OBJ_nid2sn)                                                                                            \
    X(OpenSSL_version)                                                                                       \
    X(PKCS5_PBKDF2_HMAC)                                                                                     \
    X(RAND_add)                                                                                              \
    X(RAND_bytes)

/* Each field takes its type from the header's declaration of the same function, so a call through
   the table is checked against the real signature. The table is filled once, by tl_crypto_load,
   and read only after tl_crypto_available says yes. */
static struct {
#define TL_FIELD(name) __typeof__(&name) name;
    TL_CRYPTO_FUNCTIONS(TL_FIELD)
#undef TL_FIELD
} tl_crypto;

/* Both are written only under the once guard, so they need no lock of their own. The flag starts
   at 0 and stays there if the load fails. */
static pthread_once_t tl_crypto_once = PTHREAD_ONCE_INIT;
static int tl_crypto_ready = 0;

/* Runs once per process, through pthread_once. A failure is final: nothing tries the load again.
   It must not call any wrapper in this file, since that would enter the same pthread_once from
   inside its own routine and could hang. */
static void tl_crypto_load(void)
{
    /* RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later call.
       RTLD_LOCAL keeps the library's names, which are the same as the wrappers' names, out of the
       lookups of objects loaded later. The handle is not closed, because the table's pointers lead
       into the library. */
    void *library = dlopen(TL_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    int complete = 1;
/* The lookup goes through the library's handle; a process-wide one could find the wrapper of the
   same name, which would then call itself. One missing name turns complete to 0 for good, so a
   library lacking only EVP_MAC_fetch counts as unavailable as a whole, and no wrapper can meet a
   null pointer. */
#define TL_RESOLVE(name)                                                                                     \
    tl_crypto.name = (__typeof__(&name))dlsym(library, #name);                                               \
    complete = complete && tl_crypto.name != NULL;
    TL_CRYPTO_FUNCTIONS(TL_RESOLVE)
#undef TL_RESOLVE
    tl_crypto_ready = complete;
}

static int tl_crypto_available(void)
{
    /* Has to come before the flag is read: pthread_once returns only when the load has finished,
       also for a thread that arrives while another is loading, so the flag and the table are both
       seen complete. */
    pthread_once(&tl_crypto_once, tl_crypto_load);
    return tl_crypto_ready;
}

char *ERR_error_string(unsigned long e, char *buf)
{
    /* Static, so the pointer outlives the call, and an array rather than a literal because the
       return type is a plain char pointer. The caller's buf is left unwritten in this case, so the
       message is only in the returned pointer. */
    static char unavailable[] = "the crypto library could not be loaded";
    return tl_crypto_available() ? tl_crypto.ERR_error_string(e, buf) : unavailable;
}

unsigned long ERR_get_error(void)
{
    /* 0 is the library's answer for an empty error queue, so a loop that drains errors until 0
       ends at once. */
    return tl_crypto_available() ? tl_crypto.ERR_get_error() : 0;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX *c)
{
    /* Without the library EVP_CIPHER_CTX_new gave NULL, so there is nothing to release. */
    if (tl_crypto_available())
        tl_crypto.EVP_CIPHER_CTX_free(c);
}

EVP_CIPHER_CTX *EVP_CIPHER_CTX_new(void)
{
    return tl_crypto_available() ? tl_crypto.EVP_CIPHER_CTX_new() : NULL;
}

int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX *c, int pad)
{
    return tl_crypto_available() ? tl_crypto.EVP_CIPHER_CTX_set_padding(c, pad) : 0;
}

int EVP_CIPHER_get_block_size(const EVP_CIPHER *cipher)
{
    return tl_crypto_available() ? tl_crypto.EVP_CIPHER_get_block_size(cipher) : 0;
}

int EVP_CIPHER_get_iv_length(const EVP_CIPHER *cipher)
{
    /* 0 is also a true answer for a cipher without an IV, such as AES-256 in ECB mode, so it does
       not by itself show a failure. */
    return tl_crypto_available() ? tl_crypto.EVP_CIPHER_get_iv_length(cipher) : 0;
}

int EVP_CIPHER_get_key_length(const EVP_CIPHER *cipher)
{
    return tl_crypto_available() ? tl_crypto.EVP_CIPHER_get_key_length(cipher) : 0;
}

int EVP_CIPHER_get_nid(const EVP_CIPHER *cipher)
{
    /* 0 is NID_undef, the number of no known object. */
    return tl_crypto_available() ? tl_crypto.EVP_CIPHER_get_nid(cipher) : 0;
}

int EVP_CipherFinal_ex(EVP_CIPHER_CTX *ctx, unsigned char *outm, int *outl)
{
    /* On the fallback outl is not written, so the result must be checked before the length is
       used; EVP_CipherUpdate and EVP_MAC_final behave alike. */
    return tl_crypto_available() ? tl_crypto.EVP_CipherFinal_ex(ctx, outm, outl) : 0;
}

int EVP_CipherInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl, const unsigned char *key,
    const unsigned char *iv, int enc)
{
    return tl_crypto_available() ? tl_crypto.EVP_CipherInit_ex(ctx, cipher, impl, key, iv, enc) : 0;
}

int EVP_CipherUpdate(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in, int inl)
{
    return tl_crypto_available() ? tl_crypto.EVP_CipherUpdate(ctx, out, outl, in, inl) : 0;
}

void EVP_MAC_CTX_free(EVP_MAC_CTX *ctx)
{
    if (tl_crypto_available())
        tl_crypto.EVP_MAC_CTX_free(ctx);
}

EVP_MAC_CTX *EVP_MAC_CTX_new(EVP_MAC *mac)
{
    return tl_crypto_available() ? tl_crypto.EVP_MAC_CTX_new(mac) : NULL;
}

EVP_MAC *EVP_MAC_fetch(OSSL_LIB_CTX *libctx, const char *algorithm, const char *properties)
{
    /* A NULL from here leads to NULL from EVP_MAC_CTX_new too, since availability never changes
       after the first call. */
    return tl_crypto_available() ? tl_crypto.EVP_MAC_fetch(libctx, algorithm, properties) : NULL;
}

int EVP_MAC_final(EVP_MAC_CTX *ctx, unsigned char *out, size_t *outl, size_t outsize)
{
    return tl_crypto_available() ? tl_crypto.EVP_MAC_final(ctx, out, outl, outsize) : 0;
}

void EVP_MAC_free(EVP_MAC *mac)
{
    if (tl_crypto_available())
        tl_crypto.EVP_MAC_free(mac);
}

int EVP_MAC_init(EVP_MAC_CTX *ctx, const unsigned char *key, size_t keylen, const OSSL_PARAM params[])
{
    return tl_crypto_available() ? tl_crypto.EVP_MAC_init(ctx, key, keylen, params) : 0;
}

int EVP_MAC_update(EVP_MAC_CTX *ctx, const unsigned char *data, size_t datalen)
{
    return tl_crypto_available() ? tl_crypto.EVP_MAC_update(ctx, data, datalen) : 0;
}

int EVP_MD_get_size(const EVP_MD *md)
{
    /* SHA-256 gives 32 and SHA-512 gives 64; 0 fits no digest offered here. */
    return tl_crypto_available() ? tl_crypto.EVP_MD_get_size(md) : 0;
}

const EVP_CIPHER *EVP_aes_256_cbc(void)
{
    return tl_crypto_available() ? tl_crypto.EVP_aes_256_cbc() : NULL;
}

const EVP_MD *EVP_sha1(void)
{
    return tl_crypto_available() ? tl_crypto.EVP_sha1() : NULL;
}

/* The older product's data file reader (its SHA-256 and AES) calls these too. */
int EVP_Digest(const void *data, size_t count, unsigned char *md, unsigned int *size, const EVP_MD *type, ENGINE *impl)
{
    return tl_crypto_available() ? tl_crypto.EVP_Digest(data, count, md, size, type, impl) : 0;
}

/* The updater's archive digest streams its file through these. */
EVP_MD_CTX *EVP_MD_CTX_new(void)
{
    return tl_crypto_available() ? tl_crypto.EVP_MD_CTX_new() : NULL;
}

void EVP_MD_CTX_free(EVP_MD_CTX *ctx)
{
    if (tl_crypto_available())
        tl_crypto.EVP_MD_CTX_free(ctx);
}

int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *impl)
{
    return tl_crypto_available() ? tl_crypto.EVP_DigestInit_ex(ctx, type, impl) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t count)
{
    return tl_crypto_available() ? tl_crypto.EVP_DigestUpdate(ctx, data, count) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *size)
{
    return tl_crypto_available() ? tl_crypto.EVP_DigestFinal_ex(ctx, md, size) : 0;
}

const EVP_CIPHER *EVP_aes_256_ecb(void)
{
    return tl_crypto_available() ? tl_crypto.EVP_aes_256_ecb() : NULL;
}

const EVP_MD *EVP_sha256(void)
{
    return tl_crypto_available() ? tl_crypto.EVP_sha256() : NULL;
}

const EVP_MD *EVP_sha512(void)
{
    return tl_crypto_available() ? tl_crypto.EVP_sha512() : NULL;
}

const char *OBJ_nid2sn(int n)
{
    /* The fallback is a literal, not NULL, so printing the name works without the library. */
    return tl_crypto_available() ? tl_crypto.OBJ_nid2sn(n) : "";
}

const char *OpenSSL_version(int type)
{
    return tl_crypto_available() ? tl_crypto.OpenSSL_version(type) : "unavailable";
}

int PKCS5_PBKDF2_HMAC(const char *pass, int passlen, const unsigned char *salt, int saltlen, int iter,
    const EVP_MD *digest, int keylen, unsigned char *out)
{
    /* On 0 from the fallback, out holds whatever it held before and must not be used as a key. */
    return tl_crypto_available()
        ? tl_crypto.PKCS5_PBKDF2_HMAC(pass, passlen, salt, saltlen, iter, digest, keylen, out)
        : 0;
}

void RAND_add(const void *buf, int num, double randomness)
{
    /* With no return value, dropped input goes unreported here; RAND_bytes is where the caller
       learns of it. */
    if (tl_crypto_available())
        tl_crypto.RAND_add(buf, num, randomness);
}

int RAND_bytes(unsigned char *buf, int num)
{
    /* The fallback leaves buf as it was. Callers should accept only 1 as success, since the
       library itself can also answer -1. */
    return tl_crypto_available() ? tl_crypto.RAND_bytes(buf, num) : 0;
}
