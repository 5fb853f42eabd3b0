// Writes a PNG of every design-kit piece in each of its states, in the light
// and the dark theme, offscreen: gallery <output folder>.
#include "gallery.h"

#include "tl_design/theme.h"

#include "picture_tool.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QWidget>

#include <memory>

using namespace tl;

namespace {

int drawPictures(const QString &out)
{

    std::vector<gallery::Entry> entries;
    gallery::addEntryPieces(entries);
    gallery::addListPieces(entries);

    const auto &accent = design::themePresets().front().accent;
    for (const design::Brightness brightness : {design::Brightness::light, design::Brightness::dark}) {
        const design::AppTheme theme = design::AppTheme::fromAccent(accent, brightness);
        const QString suffix = brightness == design::Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const gallery::Entry &entry : entries) {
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

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("gallery"), drawPictures);
}
