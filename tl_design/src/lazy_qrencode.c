/* The QR code encoder, loaded with the first code drawn. Only the screens
 * that show a code reach it, and loading it at start cost every start its
 * load, its relocations and its pages in memory. Each function here has the
 * library's own signature; it finds the library's function once and calls
 * it. Where the library cannot be loaded no code is encoded, as when the
 * library fails. */
#include <qrencode.h>

#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>

static struct {
    __typeof__(&QRcode_encodeString8bit) encode;
    __typeof__(&QRcode_free) free;
} tl_qrencode;

static pthread_once_t tl_qrencode_once = PTHREAD_ONCE_INIT;
static int tl_qrencode_ready = 0;

static void tl_qrencode_load(void)
{
    void *library = dlopen(TL_QRENCODE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    tl_qrencode.encode = (__typeof__(&QRcode_encodeString8bit))dlsym(library, "QRcode_encodeString8bit");
    tl_qrencode.free = (__typeof__(&QRcode_free))dlsym(library, "QRcode_free");
    tl_qrencode_ready = tl_qrencode.encode != NULL && tl_qrencode.free != NULL;
}

static int tl_qrencode_available(void)
{
    pthread_once(&tl_qrencode_once, tl_qrencode_load);
    return tl_qrencode_ready;
}

QRcode *QRcode_encodeString8bit(const char *string, int version, QRecLevel level)
{
    return tl_qrencode_available() ? tl_qrencode.encode(string, version, level) : NULL;
}

void QRcode_free(QRcode *qrcode)
{
    if (tl_qrencode_available())
        tl_qrencode.free(qrcode);
}
