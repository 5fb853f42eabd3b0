/*
 * Turns the process's arguments after the program name into UTF-8 strings, and asks Qt for the
 * executable's own path.
 */
#if !defined(_WIN32)
#include "tl_host/command_line.h"

#include <QCoreApplication>

namespace tl::host {

ArgumentList commandLineArgumentsUtf8(int argc, char **argv)
{
    ArgumentList out;
    for (int i = 1; i < argc; ++i)
        out.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
    return out;
}

QString executablePath()
{
    return QCoreApplication::applicationFilePath();
}

} // namespace tl::host
#endif
