// With packed relative relocations the module names the C library's version
// that applies them, so a loader without it refuses the module instead of
// running it unrelocated. The reference resolves to nothing and is never read.
#if defined(TL_PACKED_RELOCATIONS)
__asm__(".symver tl_packed_relocations_need, GLIBC_ABI_DT_RELR@GLIBC_ABI_DT_RELR");
extern "C" char tl_packed_relocations_need;
[[gnu::used, gnu::retain]] static const void *const tl_packed_relocations_keep = &tl_packed_relocations_need;
#endif
