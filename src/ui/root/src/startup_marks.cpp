/*
 * Passes startup marks on to design::screen_marks, but only while enabled() holds, so callers can
 * mark without asking first. The file name is fixed at construction; the three writers hand over
 * just the mark's own data.
 */
#include "tl_ui_root/startup_marks.h"

#include "tl_design/screen_marks.h"

namespace tl::ui {

StartupMarks StartupMarks::fromEnvironment()
{
    return StartupMarks(design::screen_marks::file());
}

StartupMarks::StartupMarks(QString file)
    : m_file(std::move(file))
{
}

void StartupMarks::write(const char *name) const
{
    if (enabled())
        design::screen_marks::write(name);
}

void StartupMarks::writeAt(const char *name, qint64 steadyNanoseconds) const
{
    if (enabled())
        design::screen_marks::writeAt(name, steadyNanoseconds);
}

void StartupMarks::writeAfterNextFrame(QWidget &widget, const char *name, bool repaint) const
{
    if (enabled())
        design::screen_marks::afterPaint(widget, name, repaint);
}

} // namespace tl::ui
