#pragma once

#include <QFile>

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace tl::test_support {

// This process's resident memory, MiB; 0 where /proc has none.
inline double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// Heap the C library keeps resident after a free: `mib` MiB written in 1 KiB
// blocks, then all but one block in 64 freed, so the freed ones lie between
// kept ones where the heap cannot simply shrink from its top. Returns the
// kept blocks, for release().
[[nodiscard]] inline std::vector<void *> leaveFreedHeap(std::size_t mib)
{
    std::vector<void *> all;
    all.reserve(mib * 1024);
    for (std::size_t i = 0; i < mib * 1024; ++i) {
        all.push_back(std::malloc(1024));
        static_cast<char *>(all.back())[0] = 1;
    }
    std::vector<void *> kept;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (i % 64 == 63)
            kept.push_back(all[i]);
        else
            std::free(all[i]);
    return kept;
}

inline void release(std::vector<void *> &kept)
{
    for (void *p : kept)
        std::free(p);
    kept.clear();
}

} // namespace tl::test_support
