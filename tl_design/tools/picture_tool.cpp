#include "picture_tool.h"

#include "tl_design/theme.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QWidget>

#include <memory>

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

int drawPieces(const QString &out, const std::vector<Entry> &entries)
{
    const auto &accent = design::themePresets().front().accent;
    for (const design::Brightness brightness : {design::Brightness::light, design::Brightness::dark}) {
        const design::AppTheme theme = design::AppTheme::fromAccent(accent, brightness);
        const QString suffix = brightness == design::Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const Entry &entry : entries) {
            // A plain frame carries the theme, as the main window does.
            QWidget frame;
            design::applyTheme(frame, theme);
            frame.setAutoFillBackground(true);
            std::unique_ptr<QWidget> piece(entry.make());
            piece->setParent(&frame);
            frame.resize(entry.size);
            piece->setGeometry(12, 12, entry.size.width() - 24, entry.size.height() - 24);
            frame.show();
            QApplication::setActiveWindow(&frame);
            QApplication::processEvents();
            if (entry.prepare)
                entry.prepare(*piece);
            QApplication::processEvents();
            const QString path = QStringLiteral("%1/%2_%3.png").arg(out, entry.name, suffix);
            frame.grab().save(path);
            QTextStream(stdout) << path << '\n';
            piece.reset();
        }
    }
    return 0;
}

} // namespace tl::gallery
