#if !defined(_WIN32)
#include "tl_host/start_overlap.h"

#include "tl_threads/beside_window_thread.h"

#include <QFile>
#include <QFontDatabase>

#include <dlfcn.h>
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))
#define TL_HOST_BINDS_CALLS 1
#include <elf.h>
#include <link.h>

#include <cstddef>
#endif
#if defined(TL_HOST_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

namespace tl::host {
namespace {

#if defined(TL_HOST_BINDS_CALLS)
// What a module's dynamic section says of its calls bound on first use.
struct CallTables {
    const ElfW(Rela) *slots = nullptr;
    std::size_t slotCount = 0;
    const ElfW(Sym) *symbols = nullptr;
    const char *names = nullptr;
    const ElfW(Half) *versions = nullptr;
    const ElfW(Verneed) *needed = nullptr;
    std::size_t neededCount = 0;
    bool boundAtLoad = false;
};

CallTables callTablesOf(const link_map &map)
{
    CallTables t;
    // The loader may have made an entry an address already.
    const auto at = [&map](ElfW(Addr) p) { return p < map.l_addr ? map.l_addr + p : p; };
    bool rela = false;
    std::size_t slotBytes = 0;
    for (const ElfW(Dyn) *d = map.l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_JMPREL:
            t.slots = reinterpret_cast<const ElfW(Rela) *>(at(d->d_un.d_ptr));
            break;
        case DT_PLTRELSZ:
            slotBytes = d->d_un.d_val;
            break;
        case DT_PLTREL:
            rela = d->d_un.d_val == DT_RELA;
            break;
        case DT_SYMTAB:
            t.symbols = reinterpret_cast<const ElfW(Sym) *>(at(d->d_un.d_ptr));
            break;
        case DT_STRTAB:
            t.names = reinterpret_cast<const char *>(at(d->d_un.d_ptr));
            break;
        case DT_VERSYM:
            t.versions = reinterpret_cast<const ElfW(Half) *>(at(d->d_un.d_ptr));
            break;
        case DT_VERNEED:
            t.needed = reinterpret_cast<const ElfW(Verneed) *>(at(d->d_un.d_ptr));
            break;
        case DT_VERNEEDNUM:
            t.neededCount = d->d_un.d_val;
            break;
        case DT_FLAGS:
            t.boundAtLoad = t.boundAtLoad || (d->d_un.d_val & DF_BIND_NOW) != 0;
            break;
        case DT_FLAGS_1:
            t.boundAtLoad = t.boundAtLoad || (d->d_un.d_val & DF_1_NOW) != 0;
            break;
        case DT_BIND_NOW:
            t.boundAtLoad = true;
            break;
        default:
            break;
        }
    }
    if (!rela || !t.slots || !t.symbols || !t.names)
        t.slots = nullptr;
    else
        t.slotCount = slotBytes / sizeof(ElfW(Rela));
    return t;
}

// The version a symbol of the module was linked against, when it names one.
const char *versionOf(const CallTables &t, std::size_t symbol)
{
    if (!t.versions || !t.needed)
        return nullptr;
    const ElfW(Half) wanted = t.versions[symbol] & 0x7fff;
    if (wanted < 2) // local or global: no version
        return nullptr;
    const auto *need = t.needed;
    for (std::size_t n = 0; n < t.neededCount; ++n) {
        const auto *aux
            = reinterpret_cast<const ElfW(Vernaux) *>(reinterpret_cast<const char *>(need) + need->vn_aux);
        for (unsigned a = 0; a < need->vn_cnt; ++a) {
            if (aux->vna_other == wanted)
                return t.names + aux->vna_name;
            aux = reinterpret_cast<const ElfW(Vernaux) *>(
                reinterpret_cast<const char *>(aux) + aux->vna_next);
        }
        need = reinterpret_cast<const ElfW(Verneed) *>(reinterpret_cast<const char *>(need) + need->vn_next);
    }
    return nullptr;
}

// The module's calls into other libraries are bound on first use, each on
// the window thread the first time a start makes it. Bound here instead,
// beside that thread: the loader's lookup in the loader's order (the
// process's libraries, then the module's own), so that a call the window
// thread binds meanwhile gets the same address written twice.
void bindCalls(void *module)
{
    link_map *map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld)
        return;
    const CallTables t = callTablesOf(*map);
    // Bound by the loader already; their entries may be read-only now.
    if (!t.slots || t.boundAtLoad)
        return;
#if defined(__x86_64__)
    constexpr unsigned slotType = R_X86_64_JUMP_SLOT;
#else
    constexpr unsigned slotType = R_AARCH64_JUMP_SLOT;
#endif
    for (std::size_t i = 0; i < t.slotCount; ++i) {
        const ElfW(Rela) &slot = t.slots[i];
        if (ELF64_R_TYPE(slot.r_info) != slotType)
            continue;
        const std::size_t index = ELF64_R_SYM(slot.r_info);
        const char *name = t.names + t.symbols[index].st_name;
        const char *version = versionOf(t, index);
        void *target = version ? dlvsym(RTLD_DEFAULT, name, version) : dlsym(RTLD_DEFAULT, name);
        if (!target)
            target = version ? dlvsym(module, name, version) : dlsym(module, name);
        // A weak reference to nothing stays as the loader left it.
        if (target)
            __atomic_store_n(reinterpret_cast<ElfW(Addr) *>(map->l_addr + slot.r_offset),
                reinterpret_cast<ElfW(Addr)>(target), __ATOMIC_RELAXED);
    }
}
#endif

} // namespace

StartOverlap::StartOverlap()
{
    const threads::BesideWindowThread beside;
    m_fonts = std::thread([this] {
#if defined(TL_HOST_FONTCONFIG)
        (void)FcInit();
#endif
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_application != Application::pending; });
        if (m_application != Application::made)
            return;
        lock.unlock();
        // Read here, beside the window's making and the module's load, the
        // list is there when the module first measures text.
        (void)QFontDatabase::families();
    });
}

void StartOverlap::applicationMade()
{
    const std::lock_guard lock(m_mutex);
    if (m_application == Application::pending)
        m_application = Application::made;
    m_changed.notify_all();
}

void StartOverlap::mapModule(const QString &modulePath)
{
    // The same flags the engine's load uses, so its load finds this one.
    // Never closed: the module stays for the life of the process. Its
    // initialisers need no application object and no font.
    const threads::BesideWindowThread beside;
    if (!modulePath.isEmpty() && !m_module.joinable())
        m_module = std::thread([this, path = QFile::encodeName(modulePath)] {
            void *module = ::dlopen(path.constData(), RTLD_LAZY);
            {
                const std::lock_guard lock(m_mutex);
                m_mapped = true;
            }
            m_changed.notify_all();
#if defined(TL_HOST_BINDS_CALLS)
            if (module)
                bindCalls(module);
#endif
        });
}

StartOverlap::~StartOverlap()
{
    finish();
}

void StartOverlap::finishModule()
{
    if (!m_module.joinable())
        return;
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_mapped; });
}

void StartOverlap::finishFonts()
{
    {
        // Without an application object by now there is none to read from.
        const std::lock_guard lock(m_mutex);
        if (m_application == Application::pending)
            m_application = Application::none;
        m_changed.notify_all();
    }
    if (m_fonts.joinable())
        m_fonts.join();
}

void StartOverlap::finish()
{
    finishFonts();
    if (m_module.joinable())
        m_module.join();
}

} // namespace tl::host
#endif
