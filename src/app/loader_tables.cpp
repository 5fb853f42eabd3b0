#include "loader_tables.h"

#if defined(__linux__) && defined(__GLIBC__)
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#endif

#if defined(__linux__) && defined(__GLIBC__)
// Set by the Release link's layout (start_layout.ld); absent, both are null.
extern "C" {
__attribute__((weak, visibility("hidden"))) extern const char tl_startup_code_begin[];
__attribute__((weak, visibility("hidden"))) extern const char tl_startup_code_end[];
}
#endif

namespace tl::app {

#if defined(__linux__) && defined(__GLIBC__)
namespace {

#ifndef DT_RELR
#define DT_RELR 36
#define DT_RELRSZ 35
#endif

bool holds(const dl_phdr_info &info, std::uintptr_t address)
{
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr) &p = info.dlpi_phdr[i];
        const std::uintptr_t start = info.dlpi_addr + p.p_vaddr;
        if (p.p_type == PT_LOAD && address >= start && address < start + p.p_memsz)
            return true;
    }
    return false;
}

// The loaded segment that holds [start, end), if it is one the loader never
// writes: only such pages come back from the file unchanged.
bool inReadOnlySegment(const dl_phdr_info &info, std::uintptr_t start, std::uintptr_t end)
{
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr) &p = info.dlpi_phdr[i];
        const std::uintptr_t from = info.dlpi_addr + p.p_vaddr;
        if (p.p_type == PT_LOAD && start >= from && end <= from + p.p_filesz)
            return (p.p_flags & PF_W) == 0;
    }
    return false;
}

void release(const dl_phdr_info &info, std::uintptr_t where, std::uintptr_t size)
{
    if (where == 0 || size == 0)
        return;
    // The loader may have made the entry an address already.
    const std::uintptr_t start = where < info.dlpi_addr ? info.dlpi_addr + where : where;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // Only the pages the table fills: those at its ends hold other data.
    const std::uintptr_t from = (start + page - 1) & ~(page - 1);
    const std::uintptr_t to = (start + size) & ~(page - 1);
    if (to <= from || !inReadOnlySegment(info, start, start + size))
        return;
    (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

int releaseIfSelf(dl_phdr_info *info, size_t, void *self)
{
    if (!holds(*info, reinterpret_cast<std::uintptr_t>(self)))
        return 0;
    const ElfW(Dyn) *dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    }
    if (!dynamic)
        return 1;
    std::uintptr_t rela = 0, relaSize = 0, relr = 0, relrSize = 0;
    bool writesCode = false;
    for (const ElfW(Dyn) *d = dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_RELA: rela = d->d_un.d_ptr; break;
        case DT_RELASZ: relaSize = d->d_un.d_val; break;
        case DT_RELR: relr = d->d_un.d_ptr; break;
        case DT_RELRSZ: relrSize = d->d_un.d_val; break;
        case DT_TEXTREL: writesCode = true; break;
        case DT_FLAGS: writesCode = writesCode || (d->d_un.d_val & DF_TEXTREL) != 0; break;
        default: break;
        }
    }
    // A loader that relocates read-only pages writes into them: given back,
    // they would come back unrelocated.
    if (writesCode)
        return 1;
    // The entries of calls bound on first use (DT_JMPREL) stay: the loader
    // reads them whenever such a call is first made.
    release(*info, rela, relaSize);
    release(*info, relr, relrSize);
    // The static initialisers ran before the module was handed over and
    // never run again.
    const auto startupBegin = reinterpret_cast<std::uintptr_t>(tl_startup_code_begin);
    const auto startupEnd = reinterpret_cast<std::uintptr_t>(tl_startup_code_end);
    if (startupBegin != 0 && startupEnd > startupBegin)
        release(*info, startupBegin, startupEnd - startupBegin);
    return 1;
}

} // namespace

void releaseLoaderTables()
{
    dl_iterate_phdr(releaseIfSelf, reinterpret_cast<void *>(&releaseLoaderTables));
}
#else
void releaseLoaderTables() {}
#endif

} // namespace tl::app
