// The process's own memory as the kernel counts it, for the benchmarks that
// report a peak.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>

// A field of /proc/self/status in MB ("VmRSS:", "VmHWM:").
inline double statusMB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field)) + 1)
                       .trimmed()
                       .split(' ')
                       .first()
                       .toDouble()
                / 1024.0;
    }
    return 0;
}
