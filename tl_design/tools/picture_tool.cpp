#include "picture_tool.h"

#include <QApplication>
#include <QDir>

namespace tl::gallery {

int runPictureTool(
    int argc, char **argv, const QString &folder, const std::function<int(const QString &out)> &draw)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : folder;
    QDir().mkpath(out);
    return draw(out);
}

} // namespace tl::gallery
