/* The archive library the updater unpacks with, loaded on first use. Only
 * a staged update reaches these functions, and loading the library and
 * what it needs at start cost every start about 2 ms and their pages in
 * memory. Each function here has the library's own signature; it finds the
 * library's function once and calls it. Where the library cannot be
 * loaded, each one answers as the library does on a failure, so unpacking
 * an update fails as an unreadable archive and nothing else does. */
#include <archive.h>
#include <archive_entry.h>

#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>

/* The pointer table and the lookup code below are both expanded from this list, so they cannot
   drift apart. A new forwarding function needs its name here, or it has no field to call through;
   a name the library lacks turns every function in the file off. */
#define TL_ARCHIVE_FUNCTIONS(X)                                                                              \
    X(archive_entry_filetype)                                                                                \
    X(archive_entry_hardlink)                                                                                \
    X(archive_entry_pathname)                                                                                \
    X(archive_entry_pathname_utf8)                                                                           \
    X(archive_entry_perm)                                                                                    \
    X(archive_entry_size)                                                                                    \
    X(archive_entry_size_is_set)                                                                             \
    X(archive_entry_symlink)                                                                                 \
    X(archive_error_string)                                                                                  \
    X(archive_read_data)                                                                                     \
    X(archive_read_free)                                                                                     \
    X(archive_read_new)                                                                                      \
    X(archive_read_next_header)                                                                              \
    X(archive_read_open_filename)                                                                            \
    X(archive_read_support_filter_gzip)                                                                      \
    X(archive_read_support_format_tar)                                                                       \
    X(archive_read_support_format_zip_seekable)

/* The pointers are null until the load has run, so they may be used only after
   tl_archive_available() has returned nonzero. */
static struct {
/* The type is taken from the header's declaration of the function, so calls through the field are
   checked against the real signature. */
#define TL_FIELD(name) __typeof__(&name) name;
    TL_ARCHIVE_FUNCTIONS(TL_FIELD)
#undef TL_FIELD
} tl_archive;

static pthread_once_t tl_archive_once = PTHREAD_ONCE_INIT;
/* Written only inside the pthread_once routine and read only after it, so it needs no lock of its
   own. */
static int tl_archive_ready = 0;

/* Runs at most once per process. A failed load is therefore final: the flag stays 0 and later
   calls do not try again. */
static void tl_archive_load(void)
{
    /* RTLD_NOW makes a library with unresolved functions fail here rather than at a later call,
       and RTLD_LOCAL keeps its names out of the global scope. The handle is not closed, because
       the stored pointers stay in use for the life of the process. */
    void *library = dlopen(TL_ARCHIVE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    int complete = 1;
/* dlsym is asked with the library's handle, so it finds the library's function and not the one of
   the same name defined below. One missing name leaves complete at 0 even if the names after it
   are found. */
#define TL_RESOLVE(name)                                                                                     \
    tl_archive.name = (__typeof__(&name))dlsym(library, #name);                                              \
    complete = complete && tl_archive.name != NULL;
    TL_ARCHIVE_FUNCTIONS(TL_RESOLVE)
#undef TL_RESOLVE
    tl_archive_ready = complete;
}

static int tl_archive_available(void)
{
    /* Threads that arrive during the first load wait here until it is finished, so none sees a
       half-filled table. */
    pthread_once(&tl_archive_once, tl_archive_load);
    return tl_archive_ready;
}

__LA_MODE_T archive_entry_filetype(struct archive_entry *entry)
{
    return tl_archive_available() ? tl_archive.archive_entry_filetype(entry) : 0;
}

const char *archive_entry_hardlink(struct archive_entry *entry)
{
    return tl_archive_available() ? tl_archive.archive_entry_hardlink(entry) : NULL;
}

const char *archive_entry_pathname(struct archive_entry *entry)
{
    return tl_archive_available() ? tl_archive.archive_entry_pathname(entry) : NULL;
}

const char *archive_entry_pathname_utf8(struct archive_entry *entry)
{
    return tl_archive_available() ? tl_archive.archive_entry_pathname_utf8(entry) : NULL;
}

__LA_MODE_T archive_entry_perm(struct archive_entry *entry)
{
    return tl_archive_available() ? tl_archive.archive_entry_perm(entry) : 0;
}

la_int64_t archive_entry_size(struct archive_entry *entry)
{
    return tl_archive_available() ? tl_archive.archive_entry_size(entry) : 0;
}

int archive_entry_size_is_set(struct archive_entry *entry)
{
    return tl_archive_available() ? tl_archive.archive_entry_size_is_set(entry) : 0;
}

const char *archive_entry_symlink(struct archive_entry *entry)
{
    return tl_archive_available() ? tl_archive.archive_entry_symlink(entry) : NULL;
}

/* The fixed text is returned without looking at the archive pointer, which is null when
   archive_read_new() below had no library to call. */
const char *archive_error_string(struct archive *a)
{
    return tl_archive_available() ? tl_archive.archive_error_string(a)
                                  : "the archive library could not be loaded";
}

/* ARCHIVE_FATAL is negative, while 0 would read as the end of the entry's data. */
la_ssize_t archive_read_data(struct archive *a, void *buffer, size_t size)
{
    return tl_archive_available() ? tl_archive.archive_read_data(a, buffer, size) : ARCHIVE_FATAL;
}

/* Without the library no archive was ever created, so there is nothing to release and the call
   succeeds. */
int archive_read_free(struct archive *a)
{
    return tl_archive_available() ? tl_archive.archive_read_free(a) : ARCHIVE_OK;
}

struct archive *archive_read_new(void)
{
    return tl_archive_available() ? tl_archive.archive_read_new() : NULL;
}

/* ARCHIVE_FATAL, unlike ARCHIVE_EOF, keeps a failed load from looking like an archive that simply
   ended. The entry pointer is left unwritten then. */
int archive_read_next_header(struct archive *a, struct archive_entry **entry)
{
    return tl_archive_available() ? tl_archive.archive_read_next_header(a, entry) : ARCHIVE_FATAL;
}

int archive_read_open_filename(struct archive *a, const char *file, size_t block)
{
    return tl_archive_available() ? tl_archive.archive_read_open_filename(a, file, block) : ARCHIVE_FATAL;
}

int archive_read_support_filter_gzip(struct archive *a)
{
    return tl_archive_available() ? tl_archive.archive_read_support_filter_gzip(a) : ARCHIVE_FATAL;
}

int archive_read_support_format_tar(struct archive *a)
{
    return tl_archive_available() ? tl_archive.archive_read_support_format_tar(a) : ARCHIVE_FATAL;
}

int archive_read_support_format_zip_seekable(struct archive *a)
{
    return tl_archive_available() ? tl_archive.archive_read_support_format_zip_seekable(a) : ARCHIVE_FATAL;
}
