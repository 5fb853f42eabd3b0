/* The arbitrary precision library, loaded on first use. Amounts of 64
 * bits and fewer never reach it, so an everyday start calls none of its
 * functions, yet loading it at start held its pages in memory. Each
 * function here has the library's own signature (gmp.h names it by a macro
 * of its exported name); the first call loads the library and finds its
 * functions. The library reports no failure to its callers, so where it
 * cannot be loaded the process stops, as it would not have started with
 * the library linked. */
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

/* The stubs stay inside the program or module that links them: one the
 * program exported would stand in for the library's own calls between its
 * functions once it is loaded. */
#pragma GCC visibility push(hidden)
#include <gmp.h>

/* The one list of functions to be loaded, expanded once into pointer fields and once into lookups.
   A new forwarding function needs its name here too, or it has no field to call through. A name
   the loaded library lacks makes the whole load count as failed, and then each forwarding function
   stops the process, not just the one concerned. */
#define TL_GMP_FUNCTIONS(X)                                                                                  \
    X(mp_get_memory_functions)                                                                               \
    X(mpq_add)                                                                                               \
    X(mpq_canonicalize)                                                                                      \
    X(mpq_clear)                                                                                             \
    X(mpq_cmp)                                                                                               \
    X(mpq_div)                                                                                               \
    X(mpq_equal)                                                                                             \
    X(mpq_get_d)                                                                                             \
    X(mpq_init)                                                                                              \
    X(mpq_mul)                                                                                               \
    X(mpq_set)                                                                                               \
    X(mpq_set_d)                                                                                             \
    X(mpq_sub)                                                                                               \
    X(mpq_swap)                                                                                              \
    X(mpz_add)                                                                                               \
    X(mpz_add_ui)                                                                                            \
    X(mpz_clear)                                                                                             \
    X(mpz_cmp)                                                                                               \
    X(_mpz_cmp_si)                                                                                           \
    X(_mpz_cmp_ui)                                                                                           \
    X(mpz_divexact)                                                                                          \
    X(mpz_divexact_ui)                                                                                       \
    X(mpz_divisible_ui_p)                                                                                    \
    X(mpz_fits_slong_p)                                                                                      \
    X(mpz_get_si)                                                                                            \
    X(mpz_get_str)                                                                                           \
    X(mpz_import)                                                                                            \
    X(mpz_init)                                                                                              \
    X(mpz_init_set)                                                                                          \
    X(mpz_init_set_si)                                                                                       \
    X(mpz_init_set_ui)                                                                                       \
    X(mpz_mul)                                                                                               \
    X(mpz_mul_2exp)                                                                                          \
    X(mpz_mul_si)                                                                                            \
    X(mpz_remove)                                                                                            \
    X(mpz_set)                                                                                               \
    X(mpz_set_si)                                                                                            \
    X(mpz_set_str)                                                                                           \
    X(mpz_sub_ui)                                                                                            \
    X(mpz_tdiv_q)                                                                                            \
    X(mpz_tdiv_qr)                                                                                           \
    X(mpz_ui_pow_ui)

/* One pointer per listed function, filled by tl_gmp_load and not changed afterwards. The fields
   may be read only after tl_gmp_load_or_stop has returned. */
static struct {
#define TL_FIELD(name) __typeof__(&name) name;
    /* Each field takes its type from the declaration in gmp.h, so a call through it is checked
       like a direct one. The header's macros rename the fields, but they rename the uses below in
       the same way. */
    TL_GMP_FUNCTIONS(TL_FIELD)
#undef TL_FIELD
} tl_gmp;

/* The exported name of a function gmp.h names by a macro: the macro's text. */
#define TL_GMP_NAME(exported) #exported
/* The argument is expanded as a macro before it becomes a string, so mpq_add yields "__gmpq_add",
   the name the library exports and dlsym has to be given. */
#define TL_GMP_EXPORTED(name) TL_GMP_NAME(name)

/* Lets one thread run the load while others arriving at the same time wait for it to finish. */
static pthread_once_t tl_gmp_once = PTHREAD_ONCE_INIT;
/* Set only when the library opened and each listed function was found. It is written inside the
   once routine and read after pthread_once, which orders the two, so it needs no lock. */
static int tl_gmp_ready = 0;

/* Runs once per process. A failure just leaves tl_gmp_ready at 0, and because pthread_once does
   not run it again, a failed load is not retried. */
static void tl_gmp_load(void)
{
    /* RTLD_NOW makes unresolved symbols fail here rather than in the middle of a calculation, and
       RTLD_LOCAL keeps the library's names out of the scope used to resolve other modules. The
       handle is not closed, since the stored pointers lead into the library for the rest of the
       process. */
    void *library = dlopen(TL_GMP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    int complete = 1;
/* The lookup is a statement of its own, so it runs for each name even after one has failed;
   complete then stays 0 whatever follows. */
#define TL_RESOLVE(name)                                                                                     \
    tl_gmp.name = (__typeof__(&name))dlsym(library, TL_GMP_EXPORTED(name));                                  \
    complete = complete && tl_gmp.name != NULL;
    TL_GMP_FUNCTIONS(TL_RESOLVE)
#undef TL_RESOLVE
    tl_gmp_ready = complete;
}

/* Each forwarding function calls this before touching tl_gmp. After the first call it costs little
   more than a check of the once flag. */
static void tl_gmp_load_or_stop(void)
{
    pthread_once(&tl_gmp_once, tl_gmp_load);
    /* The arithmetic functions have no way to report an error, and going on would mean calling a
       null pointer. */
    if (!tl_gmp_ready)
        abort();
}

/* The parameters hide the C functions of the same names inside this body. Callers need the
   reported free function to release a string that mpz_get_str allocated itself. */
void mp_get_memory_functions(
    void *(**alloc)(size_t), void *(**realloc)(void *, size_t, size_t), void (**free)(void *, size_t))
{
    tl_gmp_load_or_stop();
    tl_gmp.mp_get_memory_functions(alloc, realloc, free);
}

void mpq_add(mpq_ptr r, mpq_srcptr a, mpq_srcptr b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpq_add(r, a, b);
}

/* Needed after a numerator and denominator were set separately: 6/4 becomes 3/2, and the sign
   moves to the numerator. The other rational functions expect this form. */
void mpq_canonicalize(mpq_ptr r)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpq_canonicalize(r);
}

void mpq_clear(mpq_ptr r)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpq_clear(r);
}

/* Only the sign of the result has meaning; don't test it against 1 or -1. */
int mpq_cmp(mpq_srcptr a, mpq_srcptr b)
{
    tl_gmp_load_or_stop();
    return tl_gmp.mpq_cmp(a, b);
}

/* The divisor must not be zero: the library raises a division error instead of returning. */
void mpq_div(mpq_ptr r, mpq_srcptr a, mpq_srcptr b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpq_div(r, a, b);
}

/* Nonzero means equal, the reverse of mpq_cmp, where zero does. Both operands must be in canonical
   form. */
int mpq_equal(mpq_srcptr a, mpq_srcptr b)
{
    tl_gmp_load_or_stop();
    return tl_gmp.mpq_equal(a, b);
}

/* Rounds toward zero rather than to the nearest double. */
double mpq_get_d(mpq_srcptr a)
{
    tl_gmp_load_or_stop();
    return tl_gmp.mpq_get_d(a);
}

void mpq_init(mpq_ptr r)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpq_init(r);
}

void mpq_mul(mpq_ptr r, mpq_srcptr a, mpq_srcptr b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpq_mul(r, a, b);
}

void mpq_set(mpq_ptr r, mpq_srcptr a)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpq_set(r, a);
}

/* Takes the exact binary value of the double, so 0.1 does not become 1/10 but the nearby fraction
   that the double really holds. */
void mpq_set_d(mpq_ptr r, double d)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpq_set_d(r, d);
}

void mpq_sub(mpq_ptr r, mpq_srcptr a, mpq_srcptr b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpq_sub(r, a, b);
}

/* Exchanges the internals of the two numbers without copying their digits. */
void mpq_swap(mpq_ptr a, mpq_ptr b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpq_swap(a, b);
}

void mpz_add(mpz_ptr r, mpz_srcptr a, mpz_srcptr b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_add(r, a, b);
}

void mpz_add_ui(mpz_ptr r, mpz_srcptr a, unsigned long b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_add_ui(r, a, b);
}

void mpz_clear(mpz_ptr r)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_clear(r);
}

int mpz_cmp(mpz_srcptr a, mpz_srcptr b)
{
    tl_gmp_load_or_stop();
    return tl_gmp.mpz_cmp(a, b);
}

/* The header's mpz_cmp_si macro ends up here, which is why the name starts with an underscore; the
   same holds for the unsigned one below. */
int _mpz_cmp_si(mpz_srcptr a, signed long b)
{
    tl_gmp_load_or_stop();
    return tl_gmp._mpz_cmp_si(a, b);
}

int _mpz_cmp_ui(mpz_srcptr a, unsigned long b)
{
    tl_gmp_load_or_stop();
    return tl_gmp._mpz_cmp_ui(a, b);
}

/* Correct only if b divides a without remainder, as 4 divides 12. Otherwise the quotient is
   meaningless and no error is given. */
void mpz_divexact(mpz_ptr r, mpz_srcptr a, mpz_srcptr b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_divexact(r, a, b);
}

void mpz_divexact_ui(mpz_ptr r, mpz_srcptr a, unsigned long b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_divexact_ui(r, a, b);
}

/* Use this to establish what mpz_divexact_ui requires. */
int mpz_divisible_ui_p(mpz_srcptr a, unsigned long b)
{
    tl_gmp_load_or_stop();
    return tl_gmp.mpz_divisible_ui_p(a, b);
}

/* Ask this before mpz_get_si, which returns only the low part of a number that doesn't fit. */
int mpz_fits_slong_p(mpz_srcptr a)
{
    tl_gmp_load_or_stop();
    return tl_gmp.mpz_fits_slong_p(a);
}

signed long mpz_get_si(mpz_srcptr a)
{
    tl_gmp_load_or_stop();
    return tl_gmp.mpz_get_si(a);
}

/* With a null out the library allocates the string and the caller must release it; otherwise out
   must have room for the digits, a sign and the terminator. */
char *mpz_get_str(char *out, int base, mpz_srcptr a)
{
    tl_gmp_load_or_stop();
    return tl_gmp.mpz_get_str(out, base, a);
}

/* The result is never negative, as the words carry no sign; a caller with a signed source has to
   negate it afterwards. */
void mpz_import(mpz_ptr r, size_t count, int order, size_t size, int endian, size_t nails, const void *op)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_import(r, count, order, size, endian, nails, op);
}

void mpz_init(mpz_ptr r)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_init(r);
}

/* Meant for a number not yet initialised. On one already in use it would lose the old digits'
   memory; mpz_set is for those. */
void mpz_init_set(mpz_ptr r, mpz_srcptr a)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_init_set(r, a);
}

void mpz_init_set_si(mpz_ptr r, signed long a)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_init_set_si(r, a);
}

void mpz_init_set_ui(mpz_ptr r, unsigned long a)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_init_set_ui(r, a);
}

void mpz_mul(mpz_ptr r, mpz_srcptr a, mpz_srcptr b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_mul(r, a, b);
}

/* Multiplies by a power of two: a = 5 and b = 3 give 40. */
void mpz_mul_2exp(mpz_ptr r, mpz_srcptr a, mp_bitcnt_t b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_mul_2exp(r, a, b);
}

void mpz_mul_si(mpz_ptr r, mpz_srcptr a, long int b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_mul_si(r, a, b);
}

/* Divides out a factor as often as it goes and returns how often: 72 with factor 2 leaves 9 and
   returns 3. */
mp_bitcnt_t mpz_remove(mpz_ptr r, mpz_srcptr a, mpz_srcptr b)
{
    tl_gmp_load_or_stop();
    return tl_gmp.mpz_remove(r, a, b);
}

void mpz_set(mpz_ptr r, mpz_srcptr a)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_set(r, a);
}

void mpz_set_si(mpz_ptr r, signed long a)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_set_si(r, a);
}

/* Returns 0 on success and -1 if the text is not wholly a number in that base, so the result has
   to be checked. */
int mpz_set_str(mpz_ptr r, const char *text, int base)
{
    tl_gmp_load_or_stop();
    return tl_gmp.mpz_set_str(r, text, base);
}

void mpz_sub_ui(mpz_ptr r, mpz_srcptr a, unsigned long b)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_sub_ui(r, a, b);
}

/* Rounds toward zero: -7 divided by 2 gives -3, not -4. The divisor must not be zero. */
void mpz_tdiv_q(mpz_ptr q, mpz_srcptr n, mpz_srcptr d)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_tdiv_q(q, n, d);
}

/* The remainder takes the sign of the dividend: -7 by 2 gives -3 and -1. q and r must be different
   variables. */
void mpz_tdiv_qr(mpz_ptr q, mpz_ptr r, mpz_srcptr n, mpz_srcptr d)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_tdiv_qr(q, r, n, d);
}

void mpz_ui_pow_ui(mpz_ptr r, unsigned long base, unsigned long exp)
{
    tl_gmp_load_or_stop();
    tl_gmp.mpz_ui_pow_ui(r, base, exp);
}

/* gmp.h has this one inline, but a compiler that does not inline it calls
 * the library's copy: it only reads the number, so it needs no library. */
mp_limb_t mpz_getlimbn(mpz_srcptr a, mp_size_t n)
{
    /* The sign of the number is kept in the sign of its size, so -3 means a negative number of
       three limbs. Index 2 is then the last one, and index 3 or a negative index reads as 0. */
    const mp_size_t size = a->_mp_size < 0 ? -a->_mp_size : a->_mp_size;
    return n >= 0 && n < size ? a->_mp_d[n] : 0;
}

#pragma GCC visibility pop
